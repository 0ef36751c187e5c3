/*
 * Suggests near names for a mistyped word. distance is a case-insensitive edit distance in which
 * swapping two adjacent letters costs one. didYouMean keeps the names at the smallest distance
 * within a length-scaled allowance and quotes at most two of them.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace host {
namespace {

// Edits between a and b, an adjacent swap counting one.
size_t distance(const std::string &a, const std::string &b)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // Example: "teh" against "the" costs 1 through this swap rule, not 2 changes.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string didYouMean(const std::string &word, const std::vector<std::string> &names)
{
    // Long words forgive more slips; nothing forgives a different word.
    const size_t allowed = std::max<size_t>(2, word.size() / 3);
    // best starts above the allowance, so the first name within the allowance sets it.
    size_t best = allowed + 1;
    std::vector<std::string> nearest;
    for (const std::string &name : names) {
        const size_t d = distance(word, name);
        if (d > allowed || d > best)
            continue;
        // A closer name discards the earlier ties, and a duplicate name is kept once.
        if (d < best)
            nearest.clear();
        best = d;
        if (std::find(nearest.begin(), nearest.end(), name) == nearest.end())
            nearest.push_back(name);
    }
    // An empty word is within 2 edits of any name of up to 2 letters, so it is refused here.
    if (nearest.empty() || word.empty())
        return "";
    std::string text = " (did you mean \"" + nearest[0] + "\"";
    if (nearest.size() > 1)
        text += " or \"" + nearest[1] + "\"";
    return text + "?)";
}

} // namespace host

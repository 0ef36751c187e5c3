/*
 * Keeps a table of module recipes keyed by lower-cased name, filled by RecipeRegistration objects
 * during static initialisation and read by findRecipe from main. Duplicate registrations are
 * recorded rather than thrown, then reported at lookup. dayPicture and litTwin build the Picture
 * values recipes return; a lit twin has no draw and points at its day picture and tone.
 */
#include "picture.h"
#include "raster.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

namespace artwork {
namespace {

std::string lowerCase(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

struct RecipeTable {
    std::map<std::string, Recipe> byModule;
    std::set<std::string> claimedTwice;
};

// Built on first use: registrations run while other files' statics are
// initialised, in no defined order.
RecipeTable &recipeTable()
{
    static RecipeTable table;
    return table;
}

} // namespace

RecipeRegistration::RecipeRegistration(const char *module, Recipe recipe)
{
    // A second claim cannot throw here, before main; findRecipe reports it.
    RecipeTable &table = recipeTable();
    // emplace keeps the first recipe; a later one under the same name, in any case, only marks the
    // name as claimed twice.
    if (!table.byModule.emplace(lowerCase(module), recipe).second)
        table.claimedTwice.insert(lowerCase(module));
}

Recipe findRecipe(const std::string &module)
{
    const RecipeTable &table = recipeTable();
    const std::string name = lowerCase(module);
    // Checked before the lookup, so a doubly claimed name never yields either recipe.
    if (table.claimedTwice.count(name))
        throw std::runtime_error("two recipes are registered for module \"" + name + "\"");
    if (const auto found = table.byModule.find(name); found != table.byModule.end())
        return found->second;
    std::string known;
    // The map yields names sorted, so the list reads alphabetically; an empty table gives an empty
    // list.
    for (const auto &entry : table.byModule)
        known += (known.empty() ? "" : ", ") + entry.first;
    throw std::runtime_error("no artwork recipe for module \"" + name + "\" (recipes: " + known + ")");
}

Picture dayPicture(int32_t id, int width, int height, std::string title,
                   std::function<void(cairo_t *)> draw, std::vector<Rgb> keyColours)
{
    Picture picture;
    picture.id = id;
    picture.width = width;
    picture.height = height;
    picture.title = std::move(title);
    picture.draw = std::move(draw);
    picture.keyColours = std::move(keyColours);
    return picture;
}

Picture litTwin(const Picture &day, int32_t id, const LitTone &tone)
{
    Picture picture;
    picture.id = id;
    picture.width = day.width;
    picture.height = day.height;
    picture.title = day.title + " (lit)";
    picture.litOf = day.id;
    // Only the address is kept, so the tone must outlive the picture.
    picture.tone = &tone;
    // Key colours go through the same transform, so the lit palette keeps the lit forms of the day
    // keys.
    for (const Rgb &key : day.keyColours)
        picture.keyColours.push_back(litColour(key, tone));
    return picture;
}

} // namespace artwork

#include "module_files.h"

#include "live_panel.h"
#include "messages.h"
#include "panel_description.h"
#include "script.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace host::serve {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::file_time_type writtenAt(const std::string &path, uintmax_t &size)
{
    std::error_code error;
    size = std::filesystem::file_size(path, error);
    if (error)
        size = 0;
    const auto time = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type{} : time;
}

} // namespace

// ---------------------------------------------------------------- the files

ModuleFiles::ModuleFiles(const std::vector<render::PanelEntry> &entries)
    : folder_(std::filesystem::temp_directory_path() /
              ("gaugehost-serve-" + std::to_string(::getpid()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff))),
      nextLook_(Clock::now() + ReloadInterval)
{
    std::filesystem::create_directories(folder_);
    for (const render::PanelEntry &entry : entries) {
        if (std::any_of(files_.begin(), files_.end(), [&](const File &file) { return file.path == entry.module; }))
            continue;
        File file{entry.module};
        file.written = writtenAt(file.path, file.size);
        file.running = copyOf(file.path);
        files_.push_back(file);
    }
}

ModuleFiles::~ModuleFiles()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string ModuleFiles::copyOf(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path copy = folder_ / (std::to_string(++copies_) + "-" + fs::path(path).filename().string());
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    // The sound library a module loads by bare name is looked for beside
    // the module: beside the copy, then.
    const fs::path sound = fs::path(path).parent_path() / "GaugeSound.so";
    std::error_code error;
    if (fs::exists(sound, error) && !fs::exists(folder_ / "GaugeSound.so", error))
        fs::copy_file(sound, folder_ / "GaugeSound.so", error);
    return copy.string();
}

std::vector<render::PanelEntry> ModuleFiles::running(const std::vector<render::PanelEntry> &entries) const
{
    std::vector<render::PanelEntry> result = entries;
    for (render::PanelEntry &entry : result)
        for (const File &file : files_)
            if (file.path == entry.module)
                entry.module = file.running;
    return result;
}

std::string ModuleFiles::originalOf(const std::string &running) const
{
    for (const File &file : files_)
        if (file.running == running)
            return file.path;
    return running;
}

std::string ModuleFiles::inUserTerms(std::string text) const
{
    // A copy's name is the folder's, a number, "-" and its file's own name.
    const std::string folder = (folder_ / "").string();
    const auto ownName = [](const File &file) { return std::filesystem::path(file.path).filename().string(); };
    size_t at = 0;
    while ((at = text.find(folder, at)) != std::string::npos) {
        size_t end = at + folder.size();
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        const File *named = nullptr;
        if (end > at + folder.size() && end < text.size() && text[end] == '-')
            for (const File &file : files_)
                if (text.compare(end + 1, ownName(file).size(), ownName(file)) == 0 &&
                    (!named || ownName(file).size() > ownName(*named).size()))
                    named = &file;
        if (!named) {
            at = end;
            continue;
        }
        text.replace(at, end + 1 + ownName(*named).size() - at, named->path);
        at += named->path.size();
    }
    return text;
}

std::vector<ModuleFiles::File *> ModuleFiles::changed(bool everything)
{
    std::vector<File *> result;
    const auto now = Clock::now();
    if (now < nextLook_)
        return result;
    nextLook_ = now + ReloadInterval;
    for (File &file : files_) {
        uintmax_t size = 0;
        const auto written = writtenAt(file.path, size);
        if (written == file.written && size == file.size && !everything)
            continue;
        // A file still being written changes again before the next look.
        file.written = written;
        file.size = size;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        uintmax_t sizeNow = 0;
        if (writtenAt(file.path, sizeNow) == written && sizeNow == size)
            result.push_back(&file);
    }
    return result;
}

std::string ModuleFiles::freshCopy(const File &file, const std::vector<render::PanelEntry> &entries)
{
    std::string fresh;
    try {
        fresh = copyOf(file.path);
        Host scratch{hostModel()};
        Module &module = scratch.loadModule(fresh);
        for (const render::PanelEntry &entry : entries)
            if (entry.module == file.path && !module.findGauge(entry.gauge))
                throw HostError("the new file has no gauge \"" + entry.gauge + "\"");
        render::loadModuleBitmaps(fresh);
    } catch (const std::exception &error) {
        std::error_code ignored;
        if (!fresh.empty())
            std::filesystem::remove(fresh, ignored);
        throw HostError(inUserTerms(error.what()));
    }
    return fresh;
}

void ModuleFiles::adopt(File &file, std::string fresh)
{
    std::error_code ignored;
    std::filesystem::remove(file.running, ignored);
    file.running = std::move(fresh);
}

// ---------------------------------------------------------------- reload

void LivePanel::checkReload()
{
    if (panelFileChanged())
        reloadPanelFile();
    for (ModuleFiles::File *file : modules_->changed(!panel_))
        reloadModule(*file);
}

std::string LivePanel::scriptGaugeName() const
{
    if (script_) {
        try {
            return script_->gauge().name();
        } catch (const std::exception &) {
        }
    }
    return {};
}

void LivePanel::keepScriptGauge(const std::string &name)
{
    if (script_)
        for (const render::Panel::Slot &slot : panel_->gauges())
            if (slot.gauge->name() == name) {
                script_->setModule(slot.gauge->module());
                script_->setGauge(*slot.gauge);
                break;
            }
}

void LivePanel::announceRebuilt(bool whole)
{
    // The inspected gauges are new instances: they keep being inspected.
    applyInspected();
    // Each page the hello of what it shows; one to all while every page
    // shows the panel.
    if (std::all_of(clients_.begin(), clients_.end(), [](const auto &client) { return client.second.empty(); }))
        sendText(Everyone, helloText());
    else
        for (const auto &[client, screen] : clients_)
            sendText(client, helloText(screen));
    background_ = panel_->prepare();
    whole_.reset();
    const auto at = static_cast<uint32_t>(frame_);
    // rebuilt() takes the new modules' bitmaps in either case; a page that
    // holds none gets them all.
    const auto setup = [&](render::DrawStream &stream, const render::Panel &panel, uint32_t background) {
        std::vector<uint8_t> bytes = stream.rebuilt(panel, at, background);
        return whole ? stream.start(panel, at, background) : bytes;
    };
    std::vector<MessagePtr> frames;
    frames.push_back(frameMessage(setup(*stream_, *panel_, background_), FrameKind::Setup));
    for (auto &[name, view] : screenViews_) {
        view.background = view.panel->prepare();
        frames.push_back(frameMessage(setup(*view.stream, *view.panel, view.background), FrameKind::Setup, &view));
    }
    for (MessagePtr &frame : frames)
        outbox_.send(Everyone, std::move(frame));
}

bool LivePanel::reloadModule(ModuleFiles::File &file)
{
    auto report = [&](std::string_view type, const std::string &error) {
        nlohmann::json message = {{"type", type}, {"module", file.path}};
        if (!error.empty())
            message["error"] = modules_->inUserTerms(error);
        sendText(Everyone, jsonText(message));
    };
    // Try the new file first, in a host of its own, so that a file that does
    // not load leaves the running module alone.
    std::string fresh;
    try {
        fresh = modules_->freshCopy(file, entries_);
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, error.what());
        return false;
    }
    const std::string scriptGauge = scriptGaugeName();
    dropPanel();
    if (Module *old = host_.findModule(file.running)) {
        bitmaps_.forget(*old);
        // The old module is unloaded even when a gauge of it fails its
        // take-down; that fault is the old file's and must not stop the
        // server, so the new file goes in all the same.
        try {
            host_.unloadModule(*old);
        } catch (const std::exception &error) {
            std::cerr << "gaugehost serve: " << file.path
                      << ": the old module's take-down failed: " << modules_->inUserTerms(error.what()) << "\n";
        }
    }
    modules_->adopt(file, std::move(fresh));
    try {
        buildPanel();
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, error.what());
        return false;
    }
    keepScriptGauge(scriptGauge);
    report(messages::Reloaded, "");
    // The pages hold the old panel's bitmaps: only those that changed go,
    // unless a page joined while there was no panel and holds none.
    try {
        announceRebuilt(std::exchange(joinedWithoutPanel_, false));
    } catch (const std::exception &error) {
        dropPanel();
        report(messages::ReloadFailed, error.what());
        return false;
    }
#ifdef __GLIBC__
    // The old module's and panel's memory goes back to the system, rather
    // than being kept for a next reload that may never come: a long run's
    // resident size then tells a leak from a reload.
    ::malloc_trim(0);
#endif
    return true;
}

} // namespace host::serve

/*
 * Supplies the native backend, which loads each file through Module's own loading constructor and
 * asks the platform whether a library is loaded. It also keeps one program-wide factory that
 * chooses the backend each new host starts with.
 */
#include "module_backend.h"

#include "module.h"
#include "platform.h"

namespace host {
namespace {

class NativeBackend : public ModuleBackend {
public:
    std::string name() const override { return "native"; }
    std::unique_ptr<Module> loadModule(const std::string &path, PanelServices *services) override
    {
        return std::make_unique<Module>(path, services);
    }
    bool libraryLoaded(const std::string &name) override { return platform::loadedLibrary(name.c_str()) != nullptr; }
};

// Null until setDefaultBackend is called, and while it stays null the native backend is used.
BackendFactory defaultFactory = nullptr;

} // namespace

std::unique_ptr<ModuleBackend> makeNativeBackend()
{
    return std::make_unique<NativeBackend>();
}

void setDefaultBackend(BackendFactory factory)
{
    defaultFactory = factory;
}

std::unique_ptr<ModuleBackend> makeDefaultBackend()
{
    return defaultFactory ? defaultFactory() : makeNativeBackend();
}

} // namespace host

// Finding and loading a plug-in library the way the host does, and calling its xFilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostrecords.h"

using XFilterEntry = int32_t (*)(int32_t selector, HostRecord **record);

class LoadedPlugin {
public:
    // `nameOrPath` is a path (it holds a '/') or a bare name (with or without .prm) looked up beside
    // kestil, then in each folder of KESTIL_PLUGIN_PATH.
    explicit LoadedPlugin(const std::string &nameOrPath);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin &) = delete;
    LoadedPlugin &operator=(const LoadedPlugin &) = delete;

    const std::string &path() const { return path_; }
    // The file's name without folder and extension: "bodrin".
    const std::string &name() const { return name_; }
    int32_t Call(int32_t selector, HostRecord **record) const { return entry_(selector, record); }

private:
    std::string path_;
    std::string name_;
    void *handle_ = nullptr;
    XFilterEntry entry_ = nullptr;
};

// Where plug-ins are looked for: kestil's own folder, then KESTIL_PLUGIN_PATH.
std::vector<std::string> PluginFolders();
// The path of the plug-in `nameOrPath` names, or throws a ToolError that says why there is none.
std::string ResolvePlugin(const std::string &nameOrPath);
// What a person calls the plug-in, for labels.
std::string PluginLabel(const LoadedPlugin &plugin);
// How many parameter bytes the plug-in uses.
size_t ParamByteCount(const LoadedPlugin &plugin);

// Finding and loading a plug-in library the way the host does, and calling its xFilter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/hostrecords.h"

using XFilterEntry = int32_t (*)(int32_t selector, HostRecord **record);

class LoadedPlugin {
public:
    // `nameOrPath` is a path (it holds a '/') or a bare name (with or without .prm) looked up beside
    // kestil, then in each folder of KESTIL_PLUGIN_PATH (see ResolvePlugin).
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

// The one rule for plug-in file names, in list, demo and lookup alike: NAME.prm with NAME not
// empty and the extension in any case (FOO.PRM, Foo.Prm), as on the host's file system, which
// ignores case. NAME itself is matched exactly.
bool IsPluginFileName(const std::string &fileName);
// Every regular file in `folder` whose name follows that rule, as "folder/name", in name
// order; throws a ToolError when the folder cannot be read.
std::vector<std::string> PluginFilesIn(const std::string &folder);
// The same for a folder of the search path, where one that cannot be read holds nothing.
std::vector<std::string> SearchPathFilesIn(const std::string &folder);

// Where plug-ins are looked for: kestil's own folder, the installed plug-in folder (../lib/kestil
// beside it, where there is one), then KESTIL_PLUGIN_PATH; a folder reached twice (by any path)
// counts once.
std::vector<std::string> PluginFolders();
// The path of the plug-in `nameOrPath` names, or throws a ToolError that says why there is none.
// A bare NAME or NAME.prm is looked for in each plug-in folder in turn: in a folder, the file of
// exactly that name (NAME.prm for a bare name) if there is one, else the first plug-in file in
// name order whose NAME matches.
std::string ResolvePlugin(const std::string &nameOrPath);
// What a person calls the plug-in, for labels.
std::string PluginLabel(const LoadedPlugin &plugin);
// How many parameter bytes the plug-in uses. For one of ours (its file name is an effect's
// name) that is the effect table's count, and a plug-in whose "FLTD" resource lists another
// count is refused as damaged; for any other plug-in it is what "FLTD" lists.
size_t ParamByteCount(const LoadedPlugin &plugin);

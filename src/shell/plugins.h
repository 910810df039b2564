#pragma once
// The plug-ins our pages call besides "app" and "event", which every App serves itself.
//
// dialog  "plugin:dialog|open" {options:{title, multiple, filters:[{name, extensions}]}}
//         -> [paths] / path / null; picked paths become readable for the rest of the run.
//         "plugin:dialog|save" {options:{title, defaultPath, filters}} -> path / null; the path
//         becomes writable. The proposed name is reduced to one path component.
// fs      "plugin:fs|write_text_file" {path, contents} -> null; the path must be writable in the
//         file-system scope.
// process "plugin:process|restart" -> null, then the program starts anew.

#include <memory>
#include <string>
#include <string_view>

#include "shell/plugin.h"

namespace ostrel::shell {

std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> fs_plugin();
std::unique_ptr<Plugin> process_plugin();

// A proposed file name as one path component: separators become '_', so a '/' taken from a
// book's tags cannot aim the dialog at another folder.
std::string single_component(std::string_view name);

}  // namespace ostrel::shell

// Parameter files: a plug-in's parameter block kept in a small text file, so that
// `kestil setup` can save what the dialog stored and `kestil render` can use it.
//
//   # any comment
//   kestil-params 1
//   plugin bodrin
//   bytes 127,127,100,200,127,10
//
// The first line that is not blank or a comment names the format and its version; then the
// plug-in, by its file name without folder and extension; then its parameter bytes, as many
// as the plug-in uses, each a decimal number from 0 to 255. Nothing else may follow.
#pragma once

#include <string>
#include <vector>

struct ParamFile {
    std::string plugin;
    std::vector<unsigned char> bytes;
};

// Reads and checks `path`; a ToolError names the file, the line and what is wrong.
ParamFile ReadParamFile(const std::string &path);
// Checks that `file` (read from `path`) belongs to `plugin` and has `byteCount` bytes.
void CheckParamFile(const std::string &path, const ParamFile &file, const std::string &plugin, size_t byteCount);
// Throws unless WriteParamFile could put a file at `path`: its folder exists and takes new
// files. Checked before a dialog opens, so that settings made in it are not lost after OK.
void CheckParamFileCanBeWritten(const std::string &path);
// Writes atomically: a temporary file beside `path`, renamed over it once complete.
void WriteParamFile(const std::string &path, const ParamFile &file);
// Reads "b0,b1,..." as parameter bytes, each a decimal number from 0 to 255 (leading zeros
// allowed: 007 is 7); a ToolError names `what`. Messages quote input through EchoText.
std::vector<unsigned char> ParseParamList(const std::string &what, const std::string &text);
// "127,127,100"
std::string FormatParamBytes(const std::vector<unsigned char> &bytes);

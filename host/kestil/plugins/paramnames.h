// The parameter bytes of our own plug-ins by the names their dialogs give them: the lines
// `kestil info` prints, and `--set Size=180,Dioptry=250`.
#pragma once

#include <string>
#include <vector>

#include "engine/effects.h"

// One line per byte: "\"Size\" 10-255, effect default 100, dialog default 100"; the method
// byte lists its methods instead of a range.
std::vector<std::string> DescribeParams(const EffectTable &effect);

// What the byte does and its unit, on one line: "radius of the lens ...; unit: 1/255 of the
// frame width".
std::string DescribeMeaning(const ParamInfo &param);

// Reads "NAME=VALUE,..." for `effect`: each NAME a dialog label, matched without regard to
// case or spaces ("By X", "by x", "byx"); each VALUE a number from the byte's minimum (as
// DescribeParams gives it) to 255 or, for the method byte, a method's name. Bytes not named
// keep the effect's defaults. A ToolError names `what` and the entry that is wrong, and for
// an unknown name lists the valid ones. `named`, when given, is set to which bytes the text
// names.
std::vector<unsigned char> ParseNamedParams(const std::string &what, const EffectTable &effect,
                                            const std::string &text, std::vector<bool> *named = nullptr);

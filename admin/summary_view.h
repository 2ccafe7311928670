// How many objects each class holds of each severity, for `summary`.
//
// As text, a row for each class and severity that occur, the classes in the
// order given and their severities ascending, then the same rows for all
// classes together:
//
//   CLASS          SEVERITY          OBJECTS
//   Host           0 (Normal Green)        2
//   Host           5 (Critical Red)        1
//   Service        3 (Minor Yellow)        7
//   (all classes)  0 (Normal Green)        2
//   (all classes)  3 (Minor Yellow)        7
//   (all classes)  5 (Critical Red)        1
//
// Columns are two blanks apart and as wide as their widest cell, OBJECTS
// right-aligned; class names go through TerminalText. That is all a pipe or
// a file receives, so that scripts can rely on it. "(none)" alone when no
// class holds an object.
//
// On a terminal a BAR column follows: each row's share of its class's
// objects (of all objects for "(all classes)") times the bar width, drawn
// as whole blocks and one of the eighth blocks for the rest (rounded to the
// nearest eighth), and at least one eighth for any object at all. On a
// terminal of 100 columns:
//
//   CLASS          SEVERITY          OBJECTS  BAR
//   Host           0 (Normal Green)        2  ██████████████████████████▋
//   Host           5 (Critical Red)        1  █████████████▍
//
// The bar width is 40 columns, or what the terminal leaves beside the other
// columns, but no less than 8; when that is not enough, long class names are
// cut (see CutText), though not below the width of "(all classes)". With
// colours each bar is in its severity's colour: 0 green, 2 and 3 yellow, 4
// bright yellow, 5 red, 6 bright black (black would vanish on a dark
// background); 1 and unknown severities keep the terminal's own colour.
#ifndef CAWV_ADMIN_SUMMARY_VIEW_H_
#define CAWV_ADMIN_SUMMARY_VIEW_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "admin_types.h"
#include "output.h"  // SummaryJson, the same counts for scripts
#include "output_style.h"

namespace cawv::admin {

// The counts of each class as the repository gives them (ascending by
// severity); an entry of no objects is passed over.
void PrintSummary(const std::vector<ClassCounts>& classes, const OutputStyle& style,
                  std::ostream& out);

}  // namespace cawv::admin

#endif  // CAWV_ADMIN_SUMMARY_VIEW_H_

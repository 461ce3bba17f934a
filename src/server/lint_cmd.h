// The lint command: its command line, its modes and the lint run of a whole
// project, which hands the run's findings to the writers of lint_out.h.
//
// Layout: lint_cmd.h (this header), lint_cmd_files.cpp (choosing the files
// to lint and the findings that the baseline may match).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/vfs.h"

namespace zandrel::lint_cmd {

// Removes, in place and keeping the order of the rest, every file whose
// path in `store` lies in the built-in folder (compared component by
// component: "/__zandrel_builtin__x/a.sv" stays). Built-in files are never
// linted and so never reported.
void drop_builtin_paths(std::vector<FileId>& files, vfs::Vfs& store);

// The ascending indices in [start, end) of the findings that carry no waiver
// or suppression text: the only findings the baseline may match. The range is
// cut to the list's end; an empty range gives none.
std::vector<std::size_t> unsuppressed_findings(std::span<const lint::Finding> findings, std::size_t start,
                                               std::size_t end);

}  // namespace zandrel::lint_cmd

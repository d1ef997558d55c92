// --metrics FILE: the figures of the mark's stretch, after a measurement or from the history,
// written for node_exporter's textfile collector.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/history.hpp"
#include "core/metrics.hpp"

namespace kronlog {

// The figures of stretch s, finished, as its answer a gives them. source is the last measure
// line's source field ("key", "ntp:HOST"), or of a mark alone its mark line's, or "" when there
// is none.
metrics_record stretch_metrics(const stretch& s, const stretch_answer& a,
                               std::string_view source);

// Writes the figures to path as format_metrics gives them, replacing it in one step: the
// collector reads either the old file or the new one, never a part. Only a regular file is ever
// written, and only by renaming a new one over it: anything else at path, or a directory that
// takes no new file, is refused with nothing written. A failure is one line on err; the exit
// status.
int write_metrics(const std::string& path, const metrics_record& r, std::FILE* err);

}  // namespace kronlog

// NAME
//   render - the report as text for a terminal and as one HTML page
// SYNOPSIS
//   ReportOptions, text_report(tally, options), html_report(tally, options)
// DESCRIPTION
//   Both forms show the same: the period and the files read; the messages
//   and the shares delivered, rewritten and refused; the refusals by
//   stage; the twenty list lines that scored most often, by the list's
//   file name and the line's text as the log gives it; the senders and
//   clients refused most often; the refusals per hour of the day as a bar
//   chart (text bars, or an inline SVG chart). The page needs nothing
//   outside itself: no script, no style sheet, font or image of its own.
//   Every text taken from the log is shown as text: control bytes become
//   "?" on a terminal, and the page escapes what HTML would read.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstddef>
#include <string>

#include "report/log_parser.h"
#include "report/tally.h"

namespace vorlix::report {

struct ReportOptions {
    Period period;
    std::size_t top = 10;  // senders and clients shown
};

std::string text_report(const Tally& tally, const ReportOptions& options);
std::string html_report(const Tally& tally, const ReportOptions& options);

}  // namespace vorlix::report

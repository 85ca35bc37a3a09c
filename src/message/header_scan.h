// NAME
//   header_scan - walks the message header line by line
// SYNOPSIS
//   scan_header(context), find_message_line_end
// DESCRIPTION
//   Each header line is offered to the header rows in order (Subject:,
//   CC:, BCC:, From:, To:, Date:, Return-Path:, Received:, Reply-To:,
//   Content-Type:, Content-Transfer-Encoding:, Message-ID:, MIME-Version:,
//   a " boundary=" anywhere, List-); the first row whose switch is on and
//   whose name begins the line claims it. The scan writes a NUL over the
//   first byte of each line end and stops at the empty line that ends the
//   header, or when no line end is left (no body).
// DIAGNOSTICS
//   "Score : %i, Empty Subject" in the filter log (two-argument runs).
//   no_sender: the run has no sender and its From: line holds no address.
#pragma once

#include "core/context.h"

namespace vorlix {

enum class HeaderScan { done, no_sender };

HeaderScan scan_header(RunContext& context);

}  // namespace vorlix

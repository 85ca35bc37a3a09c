// NAME
//   fault_hook - makes the filter's file calls fail on demand, in-process
// SYNOPSIS
//   Call, Fault, set_fault, clear_fault, CallRecord, trace, clear_trace
// DESCRIPTION
//   The fault tests link the filter's libraries with the linker's --wrap
//   option for the file calls of the platform layer (open, mkstemp, read,
//   pread, write, pwrite, fsync, ftruncate, rename, flock, fcntl locks):
//   every such call goes through a wrapper here, which records it (its
//   kind and the path it concerns; for a call on a descriptor, the path
//   that the descriptor was opened with) and, when it is the chosen one,
//   fails it with the chosen errno instead of calling the system. Nothing
//   of this is in the real executable. Calls that the system would not
//   have made (the failed one included) still count, so that the n-th
//   call of a kind is the same call in every run of one fixture.
// DIAGNOSTICS
//   None: a failed call gives -1 (or a null pointer) with errno set.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorlix::testing {

enum class Call { open, read, write, rename, lock };

const char* call_name(Call call);

struct Fault {
    Call call;
    int nth;    // 1 for the first call of this kind after set_fault
    int error;  // errno given to the failing call
};

// Arms one fault and restarts the count of calls; clear_fault disarms it.
void set_fault(const Fault& fault);
void clear_fault();

struct CallRecord {
    Call call;
    std::string function;  // "open", "mkstemp", "pwrite", "fsync", ...
    std::string path;      // what the call concerns ("" when unknown)
    std::string target;    // rename: the new name
    bool missing = false;  // open: the file was not there (ENOENT)
};

// Every wrapped call since clear_trace, in order.
const std::vector<CallRecord>& trace();
void clear_trace();

}  // namespace vorlix::testing

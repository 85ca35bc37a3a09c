// Every file call of a run fails in turn. For a run of each kind (accept,
// reject, relations rewrite, list-line cut, bombing record) the run is
// made once to trace its calls; then, for each traced call and each errno
// that this call can give, the run is made again in a fresh directory with
// that one call failing. Each faulty run must end with the exit code that
// the failing file allows (fail open, or the verdict where a failing log,
// tracking file or blacklist must not change it), write the error line
// that is due, leave every file either as it was or as the run without a
// fault leaves it, and leave no temporary file.
//
// The runs happen in-process (in a forked child, so that the current
// directory and any crash stay there); the calls go through the wrappers of
// fault_hook.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bombing/tracking_layout.h"
#include "faults/fault_hook.h"
#include "harness/harness.h"
#include "harness/tracking_file.h"
#include "platform/platform.h"
#include "run/run.h"

namespace vorlix::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

struct Scenario {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    Files files;  // besides vorlix.ini
    int exit_code;
};

const char* const spam_names =
    "[198.51.100.23]\r\nmx.cheap-meds.example\r\n<deals@cheap-meds.example>\r\n\r\n"
    "bob@example.net\r\ncarol@example.net\r\n";
const char* const ham_names =
    "[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\nbob@example.net\r\n";
const char* const spam_message =
    "Received: from mx.cheap-meds.example ([198.51.100.23])\r\n"
    "From: \"Cheap Pharmacy\" <deals@cheap-meds.example>\r\n"
    "To: bob@example.net\r\nSubject: Cheap pills, no prescription\r\n\r\n"
    "our pills are guaranteed to work. click here: http://198.51.100.23/order\r\n";
const char* const ham_message =
    "Received: from mail.example.org\r\nFrom: \"Alice\" <alice@example.org>\r\n"
    "To: bob@example.net\r\nList-Id: <team.example.org>\r\nList-Unsubscribe:\r\n"
    " <mailto:leave@example.org>\r\nSubject: Minutes of the meeting\r\n\r\n"
    "Hello Bob, the minutes of Monday's meeting are attached below. Alice\r\n";
const char* const address_list = "-50:<alice@example.org>\r\n30:@cheap-meds.example>\r\n";
const char* const subject_list = "20:*cheap\r\n15:wpills\r\n";
const char* const body_list = "25:*guaranteed\r\n20:*click here\r\n";

// A tracking file of many records, with the client address of spam_names
// already counted once within the hour and its sender twice.
std::string tracking_file() {
    std::uint64_t recent = recent_time_bits(60);
    TrackingSections sections;
    for (std::uint32_t i = 0; i < 300; ++i) {
        sections[ip_section].push_back({ip_key(0x0a000000 + i), {recent}});
        sections[domain_section].push_back({"relay" + std::to_string(i) + ".example", {recent}});
        sections[address_section].push_back({"user" + std::to_string(i) + "@x.example", {recent}});
    }
    sections[ip_section].push_back({ip_key(0xc6336417), {recent}});
    sections[address_section].push_back({"deals@cheap-meds.example", {recent, recent}});
    return tracking_bytes(sections);
}

const std::vector<Scenario>& scenarios() {
    static const Files lists = {
        {"adress", address_list}, {"subject", subject_list}, {"body", body_list}};
    auto with = [](Files files, Files more) {
        files.insert(more.begin(), more.end());
        return files;
    };
    static const std::vector<Scenario> all = {
        {"accept",
         {{"remove_list_lines", "0"}},
         with(lists, {{"names", ham_names}, {"message", ham_message}}),
         0},
        {"reject",
         {{"Trigger_Value", "50"}},
         with(lists, {{"names", spam_names}, {"message", spam_message}}),
         3},
        {"relations rewrite",
         {{"Trigger_Value", "50"}, {"check_relations", "1"}},
         with(lists, {{"names", spam_names},
                      {"message", spam_message},
                      {"relation", "[bob@example.net ]\r\n+deals\r\n\r\n[end\r\n"}}),
         1},
        {"cut",
         {{"remove_list_lines", "1"}},
         with(lists, {{"names", ham_names}, {"message", ham_message}}),
         0},
        {"bombing record",
         {{"Trigger_Value", "50"},
          {"Mailbombing", "1"},
          {"Bombing_Amount", "2"},
          {"Bombing_time", "2"}},
         with(lists,
              {{"names", spam_names}, {"message", spam_message}, {"tracking", tracking_file()}}),
         3},
    };
    return all;
}

// The errno values that each call can give on a regular file. EINTR only
// where the call can be interrupted; open and rename cannot be on a local
// file, nor can the flush.
std::vector<int> errors_of(const CallRecord& record) {
    switch (record.call) {
        case Call::open:
            return {EACCES, ENOSPC, EIO, EMFILE};
        case Call::read:
            if (record.function == "mmap") return {ENOMEM, ENODEV};
            return {EIO, EINTR};
        case Call::write:
            if (record.function == "fsync" || record.function == "ftruncate") return {EIO, ENOSPC};
            return {ENOSPC, EIO, EINTR};
        case Call::rename:
            return {EACCES, ENOSPC, EIO};
        case Call::lock:
            return {EINTR, ENOLCK};
    }
    return {};
}

struct Outcome {
    int exit_code = -1;
    std::vector<CallRecord> trace;
    Files files;  // every file of the directory after the run
};

class Directory {
  public:
    Directory() {
        std::string pattern = (fs::temp_directory_path() / "vorlix-fault-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = name.data();
    }
    ~Directory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

Files files_in(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = file_bytes(entry.path().string());
    return files;
}

void write_all_to(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One run in `dir`, with `fault` armed when given; the child sends its
// trace through a pipe, one call a line: kind, function, path, target.
Outcome run_in(const Scenario& scenario, const std::string& dir, const Fault* fault) {
    std::ofstream(dir + "/vorlix.ini", std::ios::binary) << default_settings(scenario.settings);
    for (const auto& [name, bytes] : scenario.files)
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        int code = 99;
        if (::chdir(dir.c_str()) == 0) {
            clear_trace();
            if (fault) set_fault(*fault);
            const char* const argv[] = {"vorlix", "names", "message", nullptr};
            code = run_filter(3, argv);
            clear_fault();
        }
        std::string lines;
        for (const CallRecord& r : trace())
            lines += std::to_string(static_cast<int>(r.call)) + "\t" + r.function + "\t" + r.path +
                     "\t" + r.target + "\t" + (r.missing ? "1" : "0") + "\n";
        write_all_to(pipe_ends[1], lines);
        ::_exit(code);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        fields.resize(5);
        outcome.trace.push_back({static_cast<Call>(std::stoi(fields[0])), fields[1], fields[2],
                                 fields[3], fields[4] == "1"});
    }
    outcome.files = files_in(dir);
    return outcome;
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a traced call concerns: the base name of its file; for a temporary
// file, the file that it is renamed over later in the trace.
std::string file_of(const std::vector<CallRecord>& trace, std::size_t index) {
    const CallRecord& record = trace[index];
    if (record.call == Call::rename) return base_name(record.target);
    for (std::size_t i = index; i < trace.size(); ++i)
        if (trace[i].call == Call::rename && trace[i].path == record.path && !record.path.empty())
            return base_name(trace[i].target);
    return base_name(record.path);
}

// The message file is opened once to be read; a later open, and the
// temporary file renamed over it, belong to the list-line cut.
bool is_cut(const std::vector<CallRecord>& trace, std::size_t index) {
    if (file_of(trace, index) != "message") return false;
    if (base_name(trace[index].path) != "message") return true;
    int opens = 0;
    for (std::size_t i = 0; i <= index; ++i)
        if (trace[i].call == Call::open && base_name(trace[i].path) == "message") ++opens;
    return opens >= 2;
}

// The files whose faults one test of the table injects.
enum class Group { inputs, logs, rewrites, tracking };

Group group_of(const std::vector<CallRecord>& trace, std::size_t index) {
    std::string file = file_of(trace, index);
    if (file == "vorlix.log" || file == "vorlix_error.log") return Group::logs;
    if (file.starts_with("tracking") || file.starts_with("blacklist")) return Group::tracking;
    if (is_cut(trace, index)) return Group::rewrites;
    if (file == "names" && trace[index].path != "names") return Group::rewrites;
    return Group::inputs;
}

bool has_line(const Files& files, const std::string& text) {
    auto it = files.find("vorlix_error.log");
    return it != files.end() && it->second.find(text) != std::string::npos;
}

// Compares one faulty run with the expectations; gives what went wrong.
std::string judge(const Scenario& scenario, const Outcome& clean, std::size_t index, int error,
                  const Outcome& faulty) {
    const std::vector<CallRecord>& trace = clean.trace;
    std::string file = file_of(trace, index);
    std::string why;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) why += "\n    " + what;
    };
    int code = faulty.exit_code;
    std::string wanted_code;
    bool interrupted = error == EINTR;
    if (interrupted || file == "vorlix.log" || file == "vorlix_error.log" ||
        file.starts_with("tracking") || file.starts_with("blacklist")) {
        wanted_code = std::to_string(clean.exit_code);  // the verdict stands
    } else if (file == "names" || file == "relation" || file == "message") {
        wanted_code = "0";  // fail open (Log_errors is set for the cut)
    } else {
        // A settings or list file that cannot be read changes the verdict.
        wanted_code = "0, 1 or 3";
        expect(code == 0 || code == 1 || code == 3,
               "exit code 0, 1 or 3, not " + std::to_string(code));
    }
    if (wanted_code.size() == 1)
        expect(code == std::stoi(wanted_code),
               "exit code " + std::to_string(code) + ", wanted " + wanted_code);

    std::string number = " " + std::to_string(error) + " \r\n";
    Group group = group_of(trace, index);
    if (!interrupted && file == "names" && group == Group::rewrites)
        expect(has_line(faulty.files, "rewrite_name_file" + number),
               "no \"rewrite_name_file\" error line");
    if (!interrupted && is_cut(trace, index))
        expect(has_line(faulty.files, "open_message_file" + number),
               "no \"open_message_file\" error line");
    if (!interrupted && file == "tracking" && trace[index].call == Call::write)
        expect(has_line(faulty.files, "tracking_write" + number),
               "no \"tracking_write\" error line");

    const Files& before = scenario.files;
    for (const char* name : {"names", "message"}) {
        auto old_bytes = before.find(name);
        const std::string& now = faulty.files.count(name) ? faulty.files.at(name) : "<missing>";
        const std::string& clean_bytes = clean.files.at(name);
        if (interrupted)
            expect(now == clean_bytes, std::string(name) + " is not as after a clean run");
        else if (group != Group::inputs || file == name)  // a list file changes the verdict
            expect(now == old_bytes->second || now == clean_bytes,
                   std::string(name) + " is neither old nor new: \"" + shown(now) + "\"");
    }
    if (faulty.files.count("tracking")) {
        // Old, or new: the records of the clean run (their times may lie a
        // second apart).
        const std::string& now = faulty.files.at("tracking");
        std::optional<TrackingSections> got = parse_tracking(now);
        auto clean_tracking = clean.files.find("tracking");
        auto old_tracking = before.find("tracking");
        std::optional<TrackingSections> want;
        if (clean_tracking != clean.files.end()) want = parse_tracking(clean_tracking->second);
        expect(got.has_value(), "the tracking file does not parse");
        bool same_records = got && want;
        for (std::size_t s = 0; same_records && s < 3; ++s) {
            same_records = (*got)[s].size() == (*want)[s].size();
            for (std::size_t r = 0; same_records && r < (*got)[s].size(); ++r)
                same_records = (*got)[s][r].key == (*want)[s][r].key &&
                               (*got)[s][r].times.size() == (*want)[s][r].times.size();
        }
        expect((old_tracking != before.end() && now == old_tracking->second) || same_records,
               "the tracking file is neither old nor new");
    }
    for (const auto& [name, bytes] : faulty.files)
        expect(before.count(name) || clean.files.count(name) || name == "vorlix.ini" ||
                   name == "vorlix.log" || name == "vorlix_error.log",
               "a file is left that a clean run does not leave: " + name);
    if (!why.empty() && faulty.files.count("vorlix_error.log"))
        why += "\n    error log: \"" + shown(faulty.files.at("vorlix_error.log")) + "\"";
    return why;
}

struct TableRow {
    std::size_t scenario;
    Group group;
    // Set while the behaviour that the row checks is not built yet: the
    // row is skipped, with this note.
    const char* awaiting = nullptr;
};

const char* const group_names[] = {"inputs", "logs", "rewrites", "tracking"};

std::vector<TableRow> table() {
    std::vector<TableRow> rows;
    for (std::size_t s = 0; s < scenarios().size(); ++s)
        for (Group g : {Group::inputs, Group::logs, Group::rewrites, Group::tracking})
            rows.push_back({s, g});
    return rows;
}

void PrintTo(const TableRow& row, std::ostream* out) {
    *out << scenarios()[row.scenario].name << ", " << group_names[static_cast<int>(row.group)];
}

class FaultTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(FaultTable, EveryCallFailsInTurn) {
    if (GetParam().awaiting && std::getenv("VORLIX_FAULTS_AWAITING") == nullptr)
        GTEST_SKIP() << "awaiting: " << GetParam().awaiting
                     << " (VORLIX_FAULTS_AWAITING=1 runs it)";
    const Scenario& scenario = scenarios()[GetParam().scenario];
    Outcome clean;
    {
        Directory dir;
        clean = run_in(scenario, dir.path(), nullptr);
    }
    ASSERT_EQ(clean.exit_code, scenario.exit_code) << scenario.name << ": the run without a fault";
    ASSERT_FALSE(clean.trace.empty());
    std::map<Call, int> nth;
    for (std::size_t i = 0; i < clean.trace.size(); ++i) {
        const CallRecord& record = clean.trace[i];
        int n = ++nth[record.call];
        if (group_of(clean.trace, i) != GetParam().group) continue;
        // A file looked for in a place where it is not: the open fails
        // anyway, with any errno the lookup goes on to the next place.
        if (record.missing) continue;
        for (int error : errors_of(record)) {
            Directory dir;
            Fault fault{record.call, n, error};
            Outcome faulty = run_in(scenario, dir.path(), &fault);
            std::string why = judge(scenario, clean, i, error, faulty);
            if (!why.empty())
                ADD_FAILURE() << scenario.name << ": call " << i + 1 << " (" << record.function
                              << " of " << file_of(clean.trace, i) << ") failing with "
                              << std::strerror(error) << ":" << why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultTable, ::testing::ValuesIn(table()),
                         [](const ::testing::TestParamInfo<TableRow>& info) {
                             std::string name = scenarios()[info.param.scenario].name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             name +=
                                 std::string("_") + group_names[static_cast<int>(info.param.group)];
                             return name;
                         });

}  // namespace
}  // namespace vorlix::testing

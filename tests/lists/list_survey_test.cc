// The division of a list in chunks, from memory and from the file in
// small pieces, against split_list_line on random bytes: the same lines,
// places, facts and numbers, however the list is cut and read.
#include "lists/list_survey.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "platform/fd.h"

namespace vorlix {
namespace {

// What is compared for one list line: its place in the file, its text and the facts found about
// it. The default comparison covers all four fields, so whole vectors can be checked with one
// ASSERT_EQ.
struct Seen {
    std::uint64_t start;
    std::string bytes;
    std::size_t colon;
    std::uint8_t rare;
    bool operator==(const Seen&) const = default;
};

// The reference result, from one pass over the whole list in memory.
std::vector<Seen> split_all(std::string bytes) {
    // The line texts are cut from this copy by start and length, so they stay the file's own bytes
    // whatever splitting does to the working buffer.
    const std::string original = bytes;
    std::vector<Seen> out;
    ListCursor cursor;
    ListLine line;
    while (split_list_line(bytes, cursor, line))
        out.push_back({line.start, original.substr(line.start, line.length), line.facts.colon,
                       line.facts.rare});
    return out;
}

// Every line of every chunk in turn; the chunks' line counts must add up
// to the numbers that the lines are given.
std::vector<Seen> survey_all(const ListSource& source, std::uint64_t chunk_bytes, std::size_t piece,
                             bool& ok) {
    std::vector<Seen> out;
    // Stays false on each early return, so a failed cut or walk cannot pass for a list without
    // lines.
    ok = false;
    ListSource cut = source;
    // Only the cut uses the changed chunk size; the reader below works on the source as it was
    // given.
    cut.chunk_bytes = chunk_bytes;
    const std::optional<ListChunks> chunks = cut_list(cut);
    if (!chunks) return out;
    PieceReader reader(source, piece);
    for (std::size_t k = 0; k < chunks->count(); ++k) {
        const std::size_t before = out.size();
        // Starts again for each chunk: the index counts lines within the chunk, not within the
        // list.
        std::uint32_t next_index = 0;
        const bool walked =
            walk_chunk(*chunks, k, reader,
                       [&](std::string_view bytes, std::uint64_t start, const LineFacts& facts,
                           std::uint32_t index) {
                           EXPECT_EQ(index, next_index++);
                           out.push_back({start, std::string(bytes), facts.colon, facts.rare});
                       });
        if (!walked) return out;
        // Each chunk must hold at least one line, so a list without lines has to give no chunks at
        // all.
        EXPECT_GT(out.size(), before) << "an empty chunk " << k;
    }
    ok = true;
    return out;
}

TEST(ListSurvey, ChunksDivideAsTheWholeFile) {
    testing::Sandbox sandbox;
    // The fixed seed gives the same lists in every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Four of the eleven entries are 'a', which leaves some ordinary text between the separators,
    // line ends and NUL bytes.
    const char alphabet[] = {'a', 'b', ':', '\r', '\n', '\0', '/', ' ', 'a', 'a', 'a'};
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::size_t length = random() % 400;
        // Some lists end their lines with LF only, or hold long lines.
        const bool lf_only = random() % 4 == 0;
        for (std::size_t i = 0; i < length; ++i) {
            char c = alphabet[random() % sizeof(alphabet)];
            if (lf_only && c == '\r') c = '\n';
            bytes += c;
            // About one character in 50 is followed by up to 69 more, which makes lines longer
            // than the small chunks and read pieces.
            if (random() % 50 == 0) bytes += std::string(random() % 70, 'x');
        }
        const std::vector<Seen> want = split_all(bytes);
        const std::string path = sandbox.root() + "/list";
        sandbox.write(path, bytes);
        platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        // A chunk of 1 or 3 bytes is shorter than many lines, so cuts fall inside them and must be
        // moved to a line boundary. 1000 bytes often hold the whole list.
        for (std::uint64_t chunk : {1, 3, 16, 1000}) {
            // Pieces of one byte part each CR from its LF, and a line must come out the same when
            // it is put together from many reads.
            for (std::size_t piece : {1, 5, 64}) {
                // A descriptor of -1 marks a list held in memory; the file source has an empty
                // view and a descriptor in its place.
                const ListSource in_memory{bytes, -1, bytes.size()};
                const ListSource from_file{{}, fd.get(), bytes.size()};
                for (const ListSource* source : {&in_memory, &from_file}) {
                    bool ok = false;
                    const std::vector<Seen> got = survey_all(*source, chunk, piece, ok);
                    ASSERT_TRUE(ok) << testing::shown(bytes) << " chunk " << chunk;
                    ASSERT_EQ(got, want) << testing::shown(bytes) << " chunk " << chunk << " piece "
                                         << piece << (source->fd < 0 ? " memory" : " file");
                }
            }
        }
    }
}

TEST(ListSurvey, AFileShorterThanItsStatusSaysIsNotDivided) {
    testing::Sandbox sandbox;
    const std::string path = sandbox.root() + "/list";
    sandbox.write(path, "10:<a@b.c>\r\n10:<d@e.f>\r\n");
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The file holds two lines of 12 bytes, 24 in all, while the source claims 40. Running out of
    // bytes early must be reported as a failure, not as a shorter list.
    const ListSource source{{}, fd.get(), 40};
    bool ok = true;
    survey_all(source, 8, 4, ok);
    EXPECT_FALSE(ok);
}

// Covers one worker as well as several, with more tasks than workers each time.
TEST(ListSurvey, TasksRunOnceEach) {
    for (std::size_t workers : {1, 3, 8}) {
        std::vector<int> runs(50, 0);
        run_tasks(runs.size(), workers, [&](std::size_t k, std::size_t worker) {
            EXPECT_LT(worker, workers);
            // Needs no lock, as each task touches only its own element. The counts are read right
            // after run_tasks returns, so it must not return before the last task is done.
            ++runs[k];
        });
        EXPECT_EQ(runs, std::vector<int>(50, 1)) << workers;
    }
}

}  // namespace
}  // namespace vorlix

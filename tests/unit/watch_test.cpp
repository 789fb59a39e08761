// The first-start watch loop with an injected sleeper and probe, the answer's JSON form, and the
// child probe against real child processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "src/game/watch.hpp"
#include "support/poll.hpp"
#include "support/proc_state.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using test_support::eventually;
using test_support::process_state;

TEST(WatchLoop, SleepsAndProbesByTheStepCount) {
    struct Case {
        const char* name;
        nanoseconds step = 10ms;
        nanoseconds length = 240ms;
        int gone_from = 0;  // the first probe that says gone; 0: never
        int sleeps;         // each followed by one probe, then one final probe
        bool survives = false;
    };
    const std::vector<Case> cases = {
        {.name = "survivor, real timing",
         .step = game::kProbeStep,
         .length = game::kWatchLength,
         .sleeps = 24,
         .survives = true},
        {.name = "survivor, short timing", .sleeps = 24, .survives = true},
        {.name = "length not a multiple of the step",
         .length = 235ms,
         .sleeps = 24,
         .survives = true},
        {.name = "gone at the 4th probe", .gone_from = 4, .sleeps = 4},
        {.name = "gone at the first probe", .gone_from = 1, .sleeps = 1},
        {.name = "gone only at the final probe", .gone_from = 25, .sleeps = 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string trace;  // "S" per sleep, "P" per probe, in order
        int probes = 0;
        game::WatchTiming timing{c.step, c.length, [&](nanoseconds d) {
                                     EXPECT_EQ(d, c.step);
                                     trace += 'S';
                                 }};
        const bool survived = game::survives_watch(
            [&] {
                trace += 'P';
                ++probes;
                return c.gone_from == 0 || probes < c.gone_from;
            },
            timing);
        std::string expected;
        for (int i = 0; i < c.sleeps; ++i) expected += "SP";
        EXPECT_EQ(trace, expected + "P");
        EXPECT_EQ(survived, c.survives);
    }
}

TEST(LaunchOutcomeJson, KeysInDeclarationOrderAndAlwaysPresent) {
    EXPECT_EQ(
        game::to_json(
            {.pid = 42, .watched = false, .rolled_back_to = std::nullopt, .detail = std::nullopt})
            .dump(),
        R"({"pid":42,"watched":false,"rolledBackTo":null,"detail":null})");
    EXPECT_EQ(
        game::to_json(
            {.pid = 4294967295u, .watched = true, .rolled_back_to = "1.0.0", .detail = "restored"})
            .dump(),
        R"({"pid":4294967295,"watched":true,"rolledBackTo":"1.0.0","detail":"restored"})");
}

enum class Child { ExitsAtOnce, Waits };

pid_t fork_child(Child child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (child == Child::ExitsAtOnce) ::_exit(0);
        for (;;) ::pause();
    }
    return pid;
}

TEST(ChildProbe, ExitedChildIsGoneBeforeAnyoneCollectsIt) {
    const pid_t pid = fork_child(Child::ExitsAtOnce);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return process_state(pid) == 'Z'; }));
    // Signal 0 alone is fooled by the zombie.
    ASSERT_EQ(::kill(pid, 0), 0);

    game::ChildProbe probe(static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(probe.alive());
    EXPECT_FALSE(probe.alive());
    // The probe collected it: nothing is left to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProbe, RunningChildIsAliveUntilItIsKilled) {
    const pid_t pid = fork_child(Child::Waits);
    ASSERT_GT(pid, 0);
    game::ChildProbe probe(static_cast<std::uint32_t>(pid));
    EXPECT_TRUE(probe.alive());
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return !probe.alive(); }));
}

TEST(ChildProbe, ProcessThatIsNoChildOfOursAnswersSignalZero) {
    // Process 1 always exists; without root, signal 0 to it fails with EPERM, which is alive too.
    game::ChildProbe init(1);
    EXPECT_TRUE(init.alive());

    const pid_t pid = fork_child(Child::ExitsAtOnce);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);  // collected elsewhere: the id names nothing now
    game::ChildProbe reaped(static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(reaped.alive());
}

}  // namespace

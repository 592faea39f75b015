// Overhead of the rule bridge per output step: one batch bracket (attach, frame, close,
// signals, detach) around one realtime_step of a trivial rule and the decoding of its answer.
// The peer in the same run is the bare foreign interface asking the same goal with the engine
// attached all the time. Prints the median microseconds of each and their ratio.
//
//   bench_bridge_step [steps]      (default 20000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/prologbridge.h"
#include "editor/prologsources.h"

namespace {

const char kRule[] = "realtime_step(T, [('Camera', 1), ('Time', T)]).\n";

double Median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (steps <= 0) {
        std::fprintf(stderr, "usage: bench_bridge_step [steps]\n");
        return 2;
    }
    TPrologSources sources({kRule});
    TPrologBridge bridge;
    bridge.StartEngine();
    bridge.LoadRuleSources({"Built in 0"}, sources);

    std::vector<double> bridged;
    bridged.reserve(steps);
    std::size_t pairs = 0;
    for (int i = 0; i < steps; ++i) {
        const Clock::time_point start = Clock::now();
        {
            TPrologBridge::TBatch batch(bridge);
            auto output = bridge.Decide(TPrologBridge::TMode::Realtime, i * 40);
            pairs += output ? output->size() : 0;
        }
        bridged.push_back(Microseconds(start, Clock::now()));
    }

    // The peer: the same goal through the bare interface, engine attached throughout.
    std::vector<double> bare;
    bare.reserve(steps);
    PL_set_engine(PL_ENGINE_MAIN, nullptr);
    predicate_t step = PL_predicate("realtime_step", 2, "user");
    for (int i = 0; i < steps; ++i) {
        const Clock::time_point start = Clock::now();
        fid_t frame = PL_open_foreign_frame();
        term_t args = PL_new_term_refs(2);
        if (PL_put_int64(args, i * 40) &&
            PL_call_predicate(nullptr, PL_Q_NODEBUG | PL_Q_CATCH_EXCEPTION, step, args))
            pairs += 1;
        PL_close_foreign_frame(frame);
        bare.push_back(Microseconds(start, Clock::now()));
    }
    PL_set_engine(nullptr, nullptr);

    const double bridged_us = Median(bridged);
    const double bare_us = Median(bare);
    std::printf("steps %d (answers %zu)\n", steps, pairs);
    std::printf("bridge: batch + realtime_step + decoding, median %.2f us (target <= 100 us)\n",
                bridged_us);
    std::printf("peer:   bare call of realtime_step, median %.2f us\n", bare_us);
    std::printf("ratio bridge / peer: %.2f\n", bare_us > 0 ? bridged_us / bare_us : 0.0);
    return 0;
}

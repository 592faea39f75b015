#pragma once
// Detectors and sources for the framework's tests. Every pixel of frame f of camera c is
// c << 16 | f (tests/rteditor/editor_fixture.h), so a detector can tell what it was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/complexdetector.h"
#include "detectors/detector.h"
#include "imaging/img.h"
#include "media/sources.h"
#include "tests/rteditor/editor_fixture.h"

namespace detfixture {

// A door the test opens for a detector that waits at it.
class TGate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(Lock);
        IsOpen = true;
        Changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(Lock);
        ++Waiting;
        Changed.notify_all();
        Changed.wait(lock, [this] { return IsOpen; });
    }
    // Returns when n detectors have arrived at the gate (passed or waiting).
    void AwaitArrivals(int n)
    {
        std::unique_lock<std::mutex> lock(Lock);
        Changed.wait(lock, [&] { return Waiting >= n; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool IsOpen = false;
    int Waiting = 0;
};

// Reports "Seen" with the frame number it was given; may wait at a gate or dawdle first.
class TSeeingDetector : public TDetector {
public:
    TGate* Gate = nullptr;
    int Dawdle_us = 0;  // > 0: a pseudo-random pause of up to this long per frame
    std::vector<std::int32_t> Times;  // of every frame processed
    int Resets = 0;
    std::string EventName = "Seen";
    std::vector<std::int32_t> ReportAt;  // frame times that give an event; empty: every one
    bool ReportReset = false;            // Reset reports "Reset" at time 0

    explicit TSeeingDetector(std::string name = "Empty") { Name = std::move(name); }
    void Reset() override
    {
        TDetector::Reset();
        ++Resets;
        if (ReportReset)
            AddEvent(0, "Reset", {});
    }
    void ProcessFrame(std::int32_t time_ms, const TImg& image) override
    {
        if (Gate)
            Gate->Pass();
        if (Dawdle_us > 0) {
            Seed = Seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::microseconds((Seed >> 8) % unsigned(Dawdle_us)));
        }
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, image.Data, 4);
        Times.push_back(time_ms);
        if (ReportAt.empty() || std::find(ReportAt.begin(), ReportAt.end(), time_ms) != ReportAt.end())
            AddEvent(time_ms, EventName, {{"Frame", std::to_string(pixel & 0xffff)}});
    }

private:
    unsigned Seed = 1;
};

// Sources of the given cameras, 16 x 12, 25 frames per second.
inline void AddSources(TExtendedSources& sources, const std::vector<int>& cameras, int frames = 100)
{
    for (int camera : cameras) {
        auto source = std::make_unique<TExtendedSource>();
        source->Camera = camera;
        source->File = std::make_unique<rtfixture::TNumberFile>(camera, 16, 12, frames, 0);
        sources.Add(std::move(source));
    }
}

// Every gathered event as "time type camera=C frame=F", in order.
inline std::vector<std::string> Listed(const TImpExp& container)
{
    std::vector<std::string> lines;
    for (const auto& event : container.events) {
        std::string line = std::to_string(event->Time) + " " + container.types[size_t(event->Type)].Name;
        for (const auto& p : event->Parameters)
            line += " " + p.Name + "=" + p.Value;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace detfixture

#pragma once
// Frames, configuration files and captured console lines for the position detector's tests.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "detectors/detector.h"
#include "detectors/detectordoz.h"
#include "events/impexp.h"
#include "imaging/img.h"
#include "platform/message.h"

namespace dozfixture {

// A frame as the sources hand it over, drawn through a BGRA header on its pixels.
struct TFrame {
    TImg Image;
    cv::Mat Pixels;
    TFrame(int width, int height, cv::Scalar wall = cv::Scalar(180, 190, 200, 0))
        : Image(width, height), Pixels(height, width, CV_8UC4, Image.Data, size_t(Image.Stride))
    {
        Pixels.setTo(wall);
    }
    void Fill(cv::Rect area, cv::Scalar colour) { Pixels(area & cv::Rect(0, 0, Pixels.cols, Pixels.rows)).setTo(colour); }
};

// Writes text as a configuration file of the running test (one per name); returns its path.
inline std::string ConfigFilePath(const std::string& text, const std::string& name = "doz")
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string path = testing::TempDir() + "doz-" + std::to_string(getpid()) + "-" +
                             info->test_suite_name() + "-" + info->name() + "-" + name + ".cfg";
    std::ofstream(path) << text;
    return path;
}

// The detectors' console lines while it lives.
class TCapturedLines {
public:
    TCapturedLines() { TDetector::SetDiagnosticOutput(&Text); }
    ~TCapturedLines() { TDetector::SetDiagnosticOutput(nullptr); }
    std::string All() const { return Text.str(); }
    int Count(const std::string& what) const
    {
        const std::string all = Text.str();
        int n = 0;
        for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    void Clear() { Text.str(""); }

private:
    std::ostringstream Text;
};

// The position detector's notices while it lives.
class TCapturedNotices {
public:
    TCapturedNotices() { TDetectorDOZ::SetNoticeOutput(&Text); }
    ~TCapturedNotices() { TDetectorDOZ::SetNoticeOutput(nullptr); }
    std::string All() const { return Text.str(); }

private:
    std::ostringstream Text;
};

// The messages posted for the main thread while it lives, delivered when asked.
class TPostedMessages {
public:
    TPostedMessages() : Previous(platform::SetMessageHandler([](const std::string&) {}))
    {
        platform::DeliverPostedMessages();  // what earlier tests of the process left
        platform::SetMessageHandler([this](const std::string& text) { Texts.push_back(text); });
    }
    ~TPostedMessages() { platform::SetMessageHandler(Previous); }
    const std::vector<std::string>& Delivered()
    {
        platform::DeliverPostedMessages();
        return Texts;
    }

private:
    std::vector<std::string> Texts;
    platform::MessageHandler Previous;
};

// The times of the events of type name in events, in order.
inline std::vector<int> TimesOf(const TImpExp& events, const std::string& name)
{
    std::vector<int> times;
    const int type = events.FindEventType(name);
    for (const auto& event : events.events)
        if (event->Type == type && type >= 0)
            times.push_back(event->Time);
    return times;
}

}  // namespace dozfixture

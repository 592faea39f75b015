#pragma once
// The decisions timeline under the main window's result list: the engine's strip (one colour
// per camera, cut-outs lighter, effects marked, a time scale) with a line at the slider's
// time. The owner calls Refresh after the result list or the time changed; only the lines
// added since the last call are read.

#include <cstdint>
#include <deque>
#include <string>

#include <QImage>
#include <QWidget>

#include "editor/timeline.h"

class TTimelineView : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineView(QWidget* owner = nullptr);
    ~TTimelineView() override;

    // The result list to draw (newest first; the editor's list); null for none. It stays the
    // caller's and must outlive its use here.
    void SetResultList(const std::deque<std::string>* results);
    // The span shown, 0 to end_ms (0: up to a second past the last decision), and the slider's
    // time (below 0: no line).
    void SetEndTime(std::int32_t end_ms);
    void SetTime(std::int32_t time_ms);
    // How far the decisions go while a run is on (the strip after it stays empty); below 0
    // when the list is complete.
    void SetDecidedTime(std::int32_t decided_ms);
    // Reads new lines and repaints.
    void Refresh();

    const TTimeline& Timeline() const { return timeline_; }
    QSize sizeHint() const override { return {400, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const std::deque<std::string>* results_ = nullptr;
    TTimeline timeline_;
    std::int32_t end_ms_ = 0;
    std::int32_t time_ms_ = -1;
    std::int32_t decided_ms_ = -1;
    TImg picture_;
};

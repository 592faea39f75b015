/*
 * Keeps a drawn strip in step with a borrowed result list: Refresh feeds the list to the engine's
 * timeline, the time setters ask for a repaint when their value changed, and painting renders that
 * state into a reused pixel buffer.
 */
#include "ui/timelineview.h"

#include <QPainter>

TTimelineView::TTimelineView(QWidget* owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("TimelineView"));
    setMinimumHeight(24);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TTimelineView::~TTimelineView() = default;

void TTimelineView::SetResultList(const std::deque<std::string>* results)
{
    results_ = results;
    // Drops what was read from the previous list; otherwise Refresh would add the new list's lines
    // to the old ones.
    timeline_.Clear();
    Refresh();
}

void TTimelineView::SetEndTime(std::int32_t end_ms)
{
    if (end_ms != end_ms_) {
        end_ms_ = end_ms;
        update();
    }
}

void TTimelineView::SetTime(std::int32_t time_ms)
{
    if (time_ms != time_ms_) {
        time_ms_ = time_ms;
        update();
    }
}

void TTimelineView::SetDecidedTime(std::int32_t decided_ms)
{
    if (decided_ms != decided_ms_) {
        decided_ms_ = decided_ms;
        update();
    }
}

void TTimelineView::Refresh()
{
    if (results_)
        timeline_.Update(*results_);
    else
        timeline_.Clear();
    update();
}

void TTimelineView::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0)
        return;
    if (picture_.Width != width() || picture_.Height != height())
        picture_.Allocate(width(), height());
    timeline_.Draw(picture_, end_ms_, time_ms_, decided_ms_);
    // The engine's pixels are blue, green, red, unused: Qt's RGB32 in memory.
    const QImage image(picture_.Data, picture_.Width, picture_.Height, picture_.Stride, QImage::Format_RGB32);
    // The image borrows picture_'s memory without a copy, so the buffer must stay allocated until
    // drawImage returns.
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

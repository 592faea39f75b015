#pragma once
// The window that shows a stream of frames: the output window (composed output, the strip of
// recent slides under it, the rotating pictures beside it) or an input preview ("Input " +
// camera number, no strip, no pictures). Everything runs on the user-interface thread; the
// only data shared with another thread is the main window's slide queue, which the window
// only pops from on its 50 ms timer.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QKeyEvent;
class QShowEvent;
class TImg;
class TImgQueue;

class TFormVideoDemo : public QWidget {
    Q_OBJECT
public:
    // A non-empty caption replaces the design caption "Output".
    explicit TFormVideoDemo(QWidget* owner = nullptr, const QString& caption = QString());
    ~TFormVideoDemo() override;

    // Draws image (W x H 32-bit BGRA, top row first) before it returns. The first frame and
    // every frame of a new size set the caption to the title + " - " + W + "x" + H. The image
    // stays the caller's.
    void ShowFrame(const TImg& image);
    // 0 means none; see the letterboxing rule.
    void SetOutputAspectRatio(double aspect);
    // 0 means no strip.
    void SetSlideCount(int count);
    // Does nothing when already in that state; leaving restores the remembered placement.
    void SetFullScreen(bool on);
    bool FullScreen() const;
    // The main window's slide queue, drained by the 50 ms timer; null for none.
    void SetSlideQueue(TImgQueue* queue);
    // The "Images" settings: the picture panel's width, the picture timer's interval and the
    // picture files shown in turn.
    void SetPicturePanelWidth(int width);
    void SetPictureInterval(int interval_ms);
    void SetPictureList(const QStringList& files);

    // The caption given at creation ("Output" unless another was given).
    QString Title() const;

    // Where a W x H frame is drawn in a box of box_width x box_height with the aspect setting
    // A: as wide or as high as the box, centred the other way.
    static QRect LetterboxRect(int width, int height, double aspect, int box_width, int box_height);
    // Where the current frame is drawn now; empty without a frame.
    QRect FrameRect() const;
    // The frame shown last, as it was handed over (null before the first).
    QImage Frame() const;

    // The slides the window keeps for its strip (the newest, at most the slide count).
    int SlidesHeld() const;

    // The designer's handlers, run by the timers (public so the owner and tests can run them
    // at once).
    void Timer1Timer();
    void TimerImagesTimer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void PanelLeftResize();
    void PaintBoxVideoPaint(QWidget* box);
    void PaintBoxSlidesPaint(QWidget* box);
    void ToggleFullScreen();
    friend class TVideoDemoPaintBox;
    friend class TVideoDemoPanel;

    struct TState;
    TState* state_;
};

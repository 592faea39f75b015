/*
 * Runs the main window: it opens a document into an editor, steps the editor through a run and
 * shows the pictures, figures and decisions that come out. The usual order is OpenDocument,
 * ButtonInitClick, ButtonStartClick, and StopPacing has to come before a running editor is
 * replaced. Steps are driven by a loop, by a timer or by the sound card asking for data; the last
 * two share NextFrame. The flags initialized_ and running_ decide what the handlers may do, and
 * result_list_ is shared by the run, the list box and the timeline, with shown_results_ telling
 * how much of it is on display.
 */
#include "app/unitmaindemo.h"

#include "app/mainmenu.h"
#include "app/renderjob.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <QApplication>
#include <QEvent>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QMenuBar>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QGuiApplication>
#include <QTimer>

#include "app/application.h"
#include "audio/audioplayer.h"
#include "editor/prologsources.h"
#include "editor/resultlist.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "imaging/windowsmm.h"
#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/message.h"
#include "ui/debugwindows.h"
#include "ui/logging.h"
#include "ui/timelineview.h"
#include "ui/toolkit.h"
#include "ui/unitfloatcontrols.h"
#include "ui/unitinputdevices.h"
#include "ui/unitvideodemo.h"

namespace {

namespace fs = std::filesystem;

// Marks a path as an event server's rather than a file's. OpenDocument cuts it off the title with
// substr(5), so its length and that number must change together.
constexpr const char* kHubPrefix = "*HUB*";
// The size without menu bar and status bar. Both enlarge the window by their own height when they
// are added, so the room for the controls stays as designed.
constexpr int kDesignWidth = 752;
constexpr int kDesignHeight = 485;
constexpr int kMinimumHeight = 420;

// The kinds of rule controls, in the order their windows open.
const char* const kControlKinds[] = {"c_const", "p_const", "s_person_mult"};

// A steady clock does not jump when the system time is set. The frame rate and the run both read
// time through clock_, which starts out as this function.
std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The window as the audio player's source, and the receiver of the player's messages: the
// device's thread posts each finished buffer as an event to the window's thread, which hands
// it to OnBufferDone first.
class TFormMainDemo::TAudioLink : public QObject,
                                  public TAudioPlayer::TAudioSource,
                                  public TAudioPlayer::TMessageTarget {
public:
    explicit TAudioLink(TFormMainDemo& window) : Window(window) {}

    void Post(const TAudioPlayer::TMessage& message) override
    {
        // postEvent may be called from another thread and takes ownership of the event, which
        // carries its own copy of the message.
        QCoreApplication::postEvent(this, new TMessageEvent(message));
    }
    // Position and length are constants and tell nothing about progress; that the sound is over
    // shows through GetData giving no block.
    unsigned GetPosition() override { return 0; }
    unsigned GetLength() override { return 1; }
    // Each call takes one editing step through the window. The pointer leads into the block held
    // by last_sound_block_, which the next step frees, so it is good until the next call. After a
    // failure, or when a step brings no sound, the result is null with 0 bytes.
    const std::uint8_t* GetData(unsigned& bytes) override
    {
        TWave* block = Failed ? nullptr : Window.GetData();
        bytes = block ? static_cast<unsigned>(block->Size) : 0;
        return block ? block->Data : nullptr;
    }
    // Set when a pulled step failed: the device then plays out and asks for nothing more, so
    // the error is shown once instead of at every buffer.
    bool Failed = false;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != MessageType() || !Window.audio_player_)
            return QObject::event(event);
        const TAudioPlayer::TMessage& message = static_cast<TMessageEvent*>(event)->Message;
        // Handling a finished buffer can pull the next step, so errors of the editing come up
        // here. They are caught because an exception must not travel through Qt's event loop, and
        // Failed keeps the following buffers from trying again.
        try {
            if (Window.audio_player_->OnBufferDone(message)) {
                Window.AudioBufferPlayed();
                return true;
            }
        } catch (...) {
            Failed = true;
            ShowException(std::current_exception());
            return true;
        }
        return QObject::event(event);
    }

private:
    struct TMessageEvent : QEvent {
        explicit TMessageEvent(const TAudioPlayer::TMessage& message) : QEvent(MessageType()), Message(message) {}
        TAudioPlayer::TMessage Message;
    };
    static QEvent::Type MessageType()
    {
        // Registered once for the process, so the type given to a posted event is the one that
        // event() compares with.
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    TFormMainDemo& Window;
};

TFormMainDemo::TFormMainDemo(const TStartup& startup, QWidget* parent)
    : QWidget(parent), parameters_(startup.Parameters), program_path_(startup.ProgramPath),
      clock_(SteadyMilliseconds)
{
    // The widgets have to exist before the settings are loaded into them, and configuration_ has
    // to be chosen before the rule sources, the settings and the placement are read from it.
    BuildControls();
    ConnectHandlers();
    new TMainMenu(*this);
    // The frames' block pool lives as long as the window.
    pool_ = std::make_unique<TWindowsMM>();
    if (!GlobalMM)
        GlobalMM = pool_.get();
    // The detectors' debug pictures in windows of their own, while a detector shows any.
    new TDebugWindows(this);
    StartRunLog(fs::path(program_path_).parent_path().string(), std::time(nullptr));
    configuration_ = TConfiguration(
        ChooseConfigPath(FindOption(parameters_, "-config").value_or(""), program_path_));
    base_caption_ = windowTitle();
    rule_sources_ = configuration_.LoadRuleSourceList();
    ShowRuleSourceList();
    LoadSettings();
    batch_ = false;
    ClearDisplay();
    FormCreate();
}

TFormMainDemo::~TFormMainDemo()
{
    // Nothing may escape a destructor: what fails here is only reported.
    const auto report = [](const char* what) {
        // The bare throw raises the exception being handled again to get at its message, so report
        // may be called from inside a catch block and nowhere else.
        try {
            throw;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "montavo: %s: %s\n", what, e.what());
        } catch (...) {
            std::fprintf(stderr, "montavo: %s failed\n", what);
        }
    };
    // Saving is split into separate try blocks, so one failure does not keep the later parts from
    // being saved or closed.
    try {
        FormDestroy();
    } catch (...) {
        report("saving the window placement");
    }
    // Pacing ends before the windows go, so no timer tick takes a step while things are being torn
    // down.
    running_ = false;
    TimerSync->stop();
    try {
        CloseOutputWindow();
        CloseRuleControls();
        CloseInputWindows();
    } catch (...) {
        report("saving the window placements");
    }
    CloseAudio();
    last_sound_block_.reset();
    seek_editor_.reset();
    editor_.reset();
    slide_queue_.Clear();
    // Its picture comes from the pool, which goes next.
    delete TimelineView;
    TimelineView = nullptr;
    pool_.reset();
    try {
        // The settings can still be read this late because the child widgets are deleted by the
        // base class, after this body has finished.
        SaveSettings();
    } catch (...) {
        report("saving the settings");
    }
}

void TFormMainDemo::BuildControls()
{
    setObjectName("FormMainDemo");
    setWindowTitle(QStringLiteral("Montavo"));
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(kDesignWidth, kMinimumHeight);

    const auto button = [this](QWidget* parent, const char* name, const char* text, int x, int y,
                               int w) {
        auto* b = new QPushButton(QString::fromUtf8(text), parent);
        b->setObjectName(name);
        b->setGeometry(x, y, w, 26);
        return b;
    };
    const auto label = [](QWidget* parent, const char* name, const QString& text, int x, int y,
                          int w) {
        auto* l = new QLabel(text, parent);
        if (name)
            l->setObjectName(name);
        l->setGeometry(x, y, w, 20);
        return l;
    };
    const auto field = [](QWidget* parent, const char* name, const char* text, int x, int y) {
        auto* e = new QLineEdit(QString::fromUtf8(text), parent);
        e->setObjectName(name);
        e->setGeometry(x, y, 70, 22);
        return e;
    };

    ButtonOpen = button(this, "ButtonOpen", "Open from XML", 8, 8, 112);
    ButtonOpenHub = button(this, "ButtonOpenHub", "Open from HUB", 8, 40, 112);
    Button3 = button(this, "Button3", "Update controls", 8, 72, 112);
    Button6 = button(this, "Button6", "Devices", 8, 104, 112);

    GroupBox1 = new QGroupBox(QStringLiteral("Initialization"), this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(128, 4, 210, 146);
    Label2 = label(GroupBox1, "Label2", QStringLiteral("Editing queue"), 8, 22, 110);
    EditDelay = field(GroupBox1, "EditDelay", "0", 128, 21);
    Label6 = label(GroupBox1, "Label6", QStringLiteral("Detector queue"), 8, 48, 110);
    Edit1 = field(GroupBox1, "Edit1", "0", 128, 47);
    Label8 = label(GroupBox1, "Label8", QStringLiteral("Step"), 8, 74, 110);
    EditStep = field(GroupBox1, "EditStep", "40", 128, 73);
    ButtonInit = button(GroupBox1, "ButtonInit", "OK", 8, 108, 56);
    ButtonReset = button(GroupBox1, "ButtonReset", "Reset", 70, 108, 56);
    chbOnline = new QCheckBox(QStringLiteral("Online"), GroupBox1);
    chbOnline->setObjectName("chbOnline");
    chbOnline->setGeometry(134, 111, 72, 20);
    // OpenFromXml enables the box. A document opened through "-input" goes straight to
    // OpenDocument and leaves it disabled.
    chbOnline->setEnabled(false);
    chbOnline->setToolTip(QStringLiteral("The detectors' choice, once a document is open from XML"));

    Control = new QGroupBox(QStringLiteral("Control"), this);
    Control->setObjectName("Control");
    Control->setGeometry(346, 4, 150, 146);
    ButtonStart = button(Control, "ButtonStart", "Start", 8, 22, 64);
    ButtonStop = button(Control, "ButtonStop", "Stop", 78, 22, 64);
    const auto radio = [this](const char* name, const char* text, int y) {
        auto* r = new QRadioButton(QString::fromUtf8(text), Control);
        r->setObjectName(name);
        r->setGeometry(8, y, 134, 20);
        return r;
    };
    RadioButton1 = radio("RadioButton1", "No sync", 60);
    CheckBoxSync = radio("CheckBoxSync", "Sync", 84);
    CheckBoxAudio = radio("CheckBoxAudio", "Audio", 108);
    RadioButton1->setChecked(true);

    GroupBox2 = new QGroupBox(QStringLiteral("Status"), this);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(504, 4, 240, 146);
    const char* const captions[] = {"Time:", "Skipped:", "FPS:", "Skip step:", "Audio in:"};
    QLabel** values[] = {&LabelTime, &LabelSkipped, &LabelFPS, &LabelSkipProlog, &LabelAudioBufOut};
    const char* const names[] = {"LabelTime", "LabelSkipped", "LabelFPS", "LabelSkipProlog",
                                 "LabelAudioBufOut"};
    // The three tables run in parallel, so a new line needs an entry in each and a higher count.
    // Row i lies at 18 + 20 * i, which puts "Audio in:" at 98.
    for (int i = 0; i < 5; ++i) {
        label(GroupBox2, nullptr, QString::fromUtf8(captions[i]), 8, 18 + i * 20, 70);
        *values[i] = label(GroupBox2, names[i], QString(), 80, 18 + i * 20, 152);
    }
    LabelStatistics = label(GroupBox2, "LabelStatistics", QString(), 8, 120, 224);

    RadioGroupMode = new TRadioGroup(
        QStringLiteral("Mode"), {"Auto", "Half RT", "RT", "RT + Detectors", "Pregenerated"}, this);
    RadioGroupMode->setObjectName("RadioGroupMode");
    RadioGroupMode->setGeometry(8, 156, 136, 124);
    RadioGroupMode->SetItemIndex(0);
    RadioGroupQuality =
        new TRadioGroup(QStringLiteral("Quality"), {"Low", "Standard", "High", "Best"}, this);
    RadioGroupQuality->setObjectName("RadioGroupQuality");
    RadioGroupQuality->setGeometry(152, 156, 106, 124);
    RadioGroupQuality->SetItemIndex(1);
    RadioGroupInput =
        new TRadioGroup(QStringLiteral("Input size"), {"Original", "Half", "Quarter"}, this);
    RadioGroupInput->setObjectName("RadioGroupInput");
    RadioGroupInput->setGeometry(266, 156, 98, 96);
    RadioGroupInput->SetItemIndex(0);
    RadioGroupOutput =
        new TRadioGroup(QStringLiteral("Output size"), {"Original", "Half", "Quarter"}, this);
    RadioGroupOutput->setObjectName("RadioGroupOutput");
    RadioGroupOutput->setGeometry(372, 156, 92, 96);
    RadioGroupOutput->SetItemIndex(0);
    CheckBoxInput = new QCheckBox(QStringLiteral("Input"), this);
    CheckBoxInput->setObjectName("CheckBoxInput");
    CheckBoxInput->setGeometry(270, 258, 90, 20);
    CheckBoxShow = new QCheckBox(QStringLiteral("Output"), this);
    CheckBoxShow->setObjectName("CheckBoxShow");
    CheckBoxShow->setGeometry(376, 258, 88, 20);
    CheckBoxShow->setChecked(true);

    GroupBox3 = new QGroupBox(QStringLiteral("Configuration"), this);
    GroupBox3->setObjectName("GroupBox3");
    ListBox2 = new QListWidget(GroupBox3);
    ListBox2->setObjectName("ListBox2");
    // The buttons of this box and of "Result" start at x 0 because resizeEvent moves them to the
    // right edge; only their y counts here.
    Button1 = button(GroupBox3, "Button1", "Add file", 0, 20, 88);
    Button5 = button(GroupBox3, "Button5", "Add built in", 0, 50, 88);
    Button2 = button(GroupBox3, "Button2", "Delete", 0, 80, 88);

    GroupBox4 = new QGroupBox(QStringLiteral("Result"), this);
    GroupBox4->setObjectName("GroupBox4");
    ListBox1 = new QListWidget(GroupBox4);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setUniformItemSizes(true);
    Button4 = button(GroupBox4, "Button4", "Save", 0, 20, 88);
    TimelineView = new TTimelineView(GroupBox4);
    // The view gets the address of the window's own list, so after a change to the list it needs
    // no new data, just a Refresh.
    TimelineView->SetResultList(&result_list_);

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName("TrackBar1");
    TrackBar1->setTickPosition(QSlider::NoTicks);
    TrackBar1->setRange(0, 0);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(false);
    // The window and its minimum both grow by the status bar, which keeps the 485 pixels above it
    // for the controls.
    resize(width(), height() + StatusBar->sizeHint().height());
    setMinimumSize(minimumWidth(), minimumHeight() + StatusBar->sizeHint().height());

    TimerSync = new QTimer(this);
    TimerSync->setObjectName("TimerSync");
    // Paces the editing: a coarse timer may fire 5 % off its interval.
    TimerSync->setTimerType(Qt::PreciseTimer);

    // Each filter named by what it finds (a bare "*.xml" reads as "*.xml (*.xml)").
    OpenDialog1 = {QStringLiteral("Event documents|*.xml|All files|*"), QStringLiteral("xml"), false, {}, {}};
    OpenDialog2 = {QStringLiteral("Rule files|*.pl|All files|*"), QStringLiteral("pl"), false, {}, {}};
    SaveDialog1 = {QStringLiteral("Result lists|*.txt|All files|*"), QStringLiteral("txt"), true, {}, {}};
}

// Makes room for the bar by moving the window's direct children down and growing the window by the
// same height: with a bar of 22 pixels a button at y 8 goes to 30. Call it once, since a second
// call would shift everything again.
void TFormMainDemo::SetMenuBar(QMenuBar* bar)
{
    const int height_px = bar->sizeHint().height();
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != bar && child != StatusBar)
            child->move(child->x(), child->y() + height_px);
    // Both members are set before the resize, because resizeEvent reads them to place the bar and
    // the anchored controls.
    menu_bar_ = bar;
    menu_height_ = height_px;
    setMinimumSize(minimumWidth(), minimumHeight() + height_px);
    resize(width(), height() + height_px);
}

void TFormMainDemo::SetStatus(const QString& text)
{
    StatusBar->showMessage(text);
}

// Tells whether the slider may be dragged: the editor is initialised and at rest, and either the
// mode needs no run or the run has reached its end. The slider's look, the drag handler and SeekTo
// go by this one answer.
bool TFormMainDemo::Seekable() const
{
    return editor_ && initialized_ && !running_ &&
           (editor_->GetMode() == TRTEditor::TMode::Pregenerated || (run_ && run_->Ended()));
}

void TFormMainDemo::ShowSliderKind()
{
    const int kind = Seekable() ? 1 : 0;
    // ShowState calls this after every step, so the style sheet is set again just when the answer
    // has changed.
    if (kind == slider_kind_)
        return;
    slider_kind_ = kind;
    TrackBar1->setEnabled(kind == 1);
    // Progress: the part done filled, no handle to take hold of.
    TrackBar1->setStyleSheet(kind == 1 ? QString()
                                       : QStringLiteral("QSlider::groove:horizontal { height: 6px; background: #c8c8c8; border-radius: 3px; }"
                                                        "QSlider::sub-page:horizontal { background: #3d7edb; border-radius: 3px; }"
                                                        "QSlider::handle:horizontal { width: 0px; margin: 0px; }"));
    TrackBar1->setToolTip(kind == 1 ? QStringLiteral("Drag to see the picture and the decision of any time")
                                    : QStringLiteral("How far editing is; drag it once a run has ended, or in \"Pregenerated\""));
}

void TFormMainDemo::SeekTo(std::int32_t time_ms)
{
    // Asked again here because a drag reaches this method through a queued call, and a run may
    // have started in between.
    if (!Seekable())
        return;
    // The decisions oldest first: the result list's, else the document's own.
    std::vector<TResultList::TDecision> decisions;
    std::vector<int> rows;  // each decision's line in ListBox1, -1 for none
    // The rows noted below are indexes into result_list_ and are used as rows of ListBox1, so the
    // two must agree first.
    SyncResultList();
    // The list has its newest entry first. Walking it backwards gives rising times, which the
    // binary search below depends on. Lines that are not decisions are passed over, so a
    // decision's place here can differ from its row, which is why rows is kept beside it.
    for (size_t i = result_list_.size(); i-- > 0;) {
        TResultList::TDecision decision;
        if (TResultList::ReadLine(result_list_[i], decision) == TResultList::TLine::Decision) {
            decisions.push_back(std::move(decision));
            rows.push_back(int(i));
        }
    }
    if (decisions.empty())
        for (const auto& event : editor_->Document.events)
            if (event->Type == editor_->OutputTypeIndex) {
                decisions.push_back({event->Time, event->Parameters});
                rows.push_back(-1);
            }
    const auto after = std::upper_bound(decisions.begin(), decisions.end(), time_ms,
                                        [](std::int32_t t, const TResultList::TDecision& d) { return t < d.Time; });
    // The decision in force is the last one not later than time_ms. With decisions at 0, 400 and
    // 1200, a time of 400 picks the second and 399 the first; a time before the first decision
    // gives null.
    const TResultList::TDecision* decision = after == decisions.begin() ? nullptr : &*(after - 1);
    const int row = decision ? rows[size_t(after - decisions.begin() - 1)] : -1;

    if (output_window_ && editor_->IsVideoOn()) {
        // A second editor composes the pictures, so seeking does not step editor_. It is made at
        // the first seek and kept until DeleteEditor drops it.
        if (!seek_editor_) {
            TBusyCursor busy;
            // The new editor is kept in a local until its document is open and its ratios are set.
            // If opening throws, seek_editor_ stays empty and the next drag tries again.
            auto editor = std::make_unique<TEditor>(configuration_.LoadHubSettings());
            editor->OpenDocument(document_path_);
            // As the run's rules set them up.
            editor->InputAspectRatio = editor_->InputAspectRatio;
            editor->CropAspectRatio = editor_->CropAspectRatio;
            seek_editor_ = std::move(editor);
        }
        // Set at each seek, since the quality may have been changed while the seek editor was
        // kept.
        seek_editor_->SetQuality(RadioGroupQuality->ItemIndex() - 1);
        const TRTEditor::TVideoFormat format = editor_->GetVideoFormat();
        std::unique_ptr<TImg> picture =
            seek_editor_->ComposeAt(time_ms, decision ? decision->Output : TParameters{}, editor_->GetFrameWidth(),
                                    editor_->GetFrameHeight(), editor_->Sources.GetReduction(), false);
        // The picture is composed in the frame size, which can differ from the size of the output
        // format; it is then copied onto a picture of the output's size before it is shown.
        if (picture->Width != format.Width || picture->Height != format.Height) {
            auto output = std::make_unique<TImg>(format.Width, format.Height);
            CopyClipped(*output, *picture);
            picture = std::move(output);
        }
        output_window_->ShowFrame(*picture);
    }
    if (row >= 0)
        ListBox1->setCurrentRow(row);
    else
        ListBox1->clearSelection();
    TimelineView->SetTime(time_ms);
    TimelineView->Refresh();
    QString said;
    if (decision)
        for (const auto& [name, value] : decision->Output)
            said += (said.isEmpty() ? "" : ", ") + QString::fromStdString(name) + "=" + QString::fromStdString(value);
    StatusBar->showMessage(decision ? QStringLiteral("At %1 ms: the decision of %2 ms: %3").arg(time_ms).arg(decision->Time).arg(said)
                                    : QStringLiteral("At %1 ms: no decision yet").arg(time_ms));
}

// Writes the status line from the current state and updates the slider's look. As it replaces
// whatever the status bar said, a handler with a message of its own has to call SetStatus after
// this.
void TFormMainDemo::ShowState()
{
    ShowSliderKind();
    if (!editor_)
        StatusBar->showMessage(QStringLiteral("No document: File > Open... (Ctrl+O), or drop one on the window"));
    else if (!running_)
        StatusBar->showMessage(initialized_ ? QStringLiteral("Stopped at %1 ms").arg(editor_->GetTime())
                                            : QStringLiteral("Opened: press OK, then Start"));
    else {
        const char* pacing = CheckBoxSync->isChecked() ? "Sync" : CheckBoxAudio->isChecked() ? "Audio" : "No sync";
        StatusBar->showMessage(QStringLiteral("Running, %1, %2 %3 skipped")
                                   .arg(QLatin1String(pacing))
                                   .arg(skipped_)
                                   .arg(skipped_ == 1 ? QStringLiteral("step") : QStringLiteral("steps")));
    }
}

void TFormMainDemo::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The anchored controls: "Configuration" follows the right edge, "Result" every edge,
    // the slider the bottom, over the status bar.
    const int w = width(), top = menu_height_, status = StatusBar->sizeHint().height();
    const int h = height() - status;
    if (menu_bar_)
        menu_bar_->setGeometry(0, 0, w, top);
    StatusBar->setGeometry(0, h, w, status);
    // In a window 752 wide this box is 272 wide and ends at 744, 8 pixels from the edge. At the
    // design height the box below gets 485 - 288 - 40 = 157 pixels, with or without a menu bar, as
    // the bar's height is in both h and top.
    GroupBox3->setGeometry(472, top + 156, std::max(200, w - 480), 124);
    GroupBox4->setGeometry(8, top + 288, w - 16, std::max(60, h - top - 288 - 40));
    TrackBar1->setGeometry(8, h - 34, w - 16, 28);
    for (QGroupBox* box : {GroupBox3, GroupBox4}) {
        const int bw = box->width(), bh = box->height();
        if (box == GroupBox3) {
            ListBox2->setGeometry(8, 20, bw - 112, bh - 28);
        } else {
            ListBox1->setGeometry(8, 20, bw - 112, bh - 28 - 40);
            TimelineView->setGeometry(8, bh - 44, bw - 112, 36);
        }
        // A button is 88 wide, so bw - 96 leaves 8 pixels to its right. The lists are bw - 112
        // wide from x 8, which leaves 8 pixels between list and button.
        for (QPushButton* b : box->findChildren<QPushButton*>())
            b->move(bw - 96, b->y());
    }
}

void TFormMainDemo::ConnectHandlers()
{
    // Handlers are run through Guarded because some of them throw, Button4Click on a failed save
    // for example, and an exception must not leave a Qt slot.
    const auto on = [this](QPushButton* b, void (TFormMainDemo::*handler)()) {
        connect(b, &QPushButton::clicked, this, [this, handler] { Guarded([&] { (this->*handler)(); }); });
    };
    on(ButtonOpen, &TFormMainDemo::ButtonOpenClick);
    on(ButtonOpenHub, &TFormMainDemo::ButtonOpenHubClick);
    on(Button3, &TFormMainDemo::Button3Click);
    on(Button6, &TFormMainDemo::Button6Click);
    on(ButtonInit, &TFormMainDemo::ButtonInitClick);
    on(ButtonReset, &TFormMainDemo::ButtonResetClick);
    on(ButtonStart, &TFormMainDemo::ButtonStartClick);
    on(ButtonStop, &TFormMainDemo::ButtonStopClick);
    on(Button1, &TFormMainDemo::Button1Click);
    on(Button5, &TFormMainDemo::Button5Click);
    on(Button2, &TFormMainDemo::Button2Click);
    on(Button4, &TFormMainDemo::Button4Click);
    connect(chbOnline, &QCheckBox::clicked, this, [this] { Guarded([&] { chbOnlineClick(); }); });
    connect(CheckBoxShow, &QCheckBox::clicked, this, [this] { Guarded([&] { CheckBoxShowClick(); }); });
    connect(CheckBoxInput, &QCheckBox::clicked, this, [this] { Guarded([&] { CheckBoxInputClick(); }); });
    RadioGroupQuality->OnClick = [this] { Guarded([&] { RadioGroupQualityClick(); }); };
    connect(TimerSync, &QTimer::timeout, this, [this] { Guarded([&] { TimerSyncTimer(); }); });
    // A drag composes the picture of where the handle is once the events queued meanwhile are
    // handled, so a fast drag does not compose every position it passes.
    connect(TrackBar1, &QSlider::actionTriggered, this, [this] {
        // One queued seek at a time: further moves of the handle just change the position that the
        // queued call will read.
        if (seek_pending_ || !Seekable())
            return;
        seek_pending_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before seeking, so a move made while the picture is being composed can queue
            // the next seek.
            seek_pending_ = false;
            Guarded([&] { SeekTo(TrackBar1->sliderPosition()); });
        });
    });
}

// ---- Start-up, settings and placement ----

void TFormMainDemo::FormCreate()
{
    // First start: at the screen's top left, the secondary windows beside and under it.
    if (!configuration_.HasPlacement(*this))
        move(ScreenArea().topLeft());
    configuration_.RestorePlacement(*this);
}

void TFormMainDemo::FormDestroy() { configuration_.SavePlacement(*this); }

void TFormMainDemo::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window gets a show event each time it is shown again, and FormShow would then open the
    // document of the command line once more.
    if (shown_once_)
        return;
    shown_once_ = true;
    // After the window is on the screen, as the first thing its message loop does.
    QTimer::singleShot(0, this, [this] { Guarded([&] { FormShow(); }); });
}

void TFormMainDemo::FormShow()
{
    ShowOutputWindow();
    ShowInputWindows();
    const std::string input = FindOption(parameters_, "-input").value_or("");
    if (input.empty())
        return;
    OpenDocument(input);
    // From here on the window is a batch run: ButtonStopClick closes it, unsaved results raise no
    // question and the output window opens full screen. It is set after the document is open, so
    // an opening that throws leaves an ordinary window behind.
    batch_ = true;
    // "-render OUT": the edit as a file, as montavo-cli renders it, and the program closes.
    if (const std::string render = FindOption(parameters_, "-render").value_or(""); !render.empty()) {
        TRenderJob job(*this, QString::fromStdString(render));
        // A render that fails throws before close() is reached, so the window stays open after the
        // error.
        if (!job.Run(false))
            throw Exception(render + ": " + job.Message().toStdString());
        close();
        return;
    }
    // A batch run is there to be watched: paced by the clock unless the configuration
    // chose a pacing.
    if (!configuration_.HasSetting("Main", "Control"))
        CheckBoxSync->setChecked(true);
    // No OK is needed before this, as ButtonStartClick initialises an editor that is not yet
    // initialised.
    ButtonStartClick();
}

void TFormMainDemo::closeEvent(QCloseEvent* event)
{
    // The question comes before the pacing is stopped, so answering "Cancel" leaves a running edit
    // running.
    if (!MayDiscardResults(QStringLiteral("closing"))) {
        event->ignore();
        return;
    }
    // A window closed while editing runs ends the pacing first (the "No sync" loop checks
    // running after every frame).
    StopPacing();
    QWidget::closeEvent(event);
}

void TFormMainDemo::LoadSettings()
{
    const TConfiguration::TMainSettings settings = configuration_.LoadSettings();
    // The queue lengths and the step are kept as text, in the settings as in the fields; they
    // become numbers when OK or Reset reads them.
    EditDelay->setText(QString::fromStdString(settings.Queue1));
    Edit1->setText(QString::fromStdString(settings.Queue2));
    RadioGroupMode->SetItemIndex(settings.Mode);
    RadioGroupQuality->SetItemIndex(settings.Quality);
    RadioGroupInput->SetItemIndex(settings.InputSize);
    RadioGroupOutput->SetItemIndex(settings.OutputSize);
    (settings.Control == TConfiguration::PacingSync    ? CheckBoxSync
     : settings.Control == TConfiguration::PacingAudio ? CheckBoxAudio
                                                       : RadioButton1)
        ->setChecked(true);
    EditStep->setText(QString::fromStdString(settings.Step));
}

void TFormMainDemo::SaveSettings()
{
    TConfiguration::TMainSettings settings;
    settings.Queue1 = EditDelay->text().toStdString();
    settings.Queue2 = Edit1->text().toStdString();
    settings.Mode = RadioGroupMode->ItemIndex();
    settings.Quality = RadioGroupQuality->ItemIndex();
    settings.InputSize = RadioGroupInput->ItemIndex();
    settings.OutputSize = RadioGroupOutput->ItemIndex();
    settings.Control = CheckBoxSync->isChecked()    ? TConfiguration::PacingSync
                       : CheckBoxAudio->isChecked() ? TConfiguration::PacingAudio
                                                    : TConfiguration::PacingNoSync;
    settings.Step = EditStep->text().toStdString();
    configuration_.SaveSettings(settings);
}

void TFormMainDemo::SaveRuleSourceList() { configuration_.SaveRuleSourceList(rule_sources_); }

void TFormMainDemo::ShowRuleSourceList()
{
    // clear() loses the selection, so the row is put back by its number. If the last row was just
    // deleted, that number is past the end and nothing is selected.
    const int selected = ListBox2->currentRow();
    ListBox2->clear();
    for (const std::string& source : rule_sources_) {
        auto* item = new QListWidgetItem(QString::fromStdString(source), ListBox2);
        item->setToolTip(item->text());
    }
    if (selected >= 0 && selected < ListBox2->count())
        ListBox2->setCurrentRow(selected);
}

// ---- Documents and the editor ----

void TFormMainDemo::ButtonOpenClick()
{
    const QString file = ExecuteFileDialog(this, OpenDialog1);
    if (!file.isEmpty())
        OpenFromXml(file.toStdString());
}

// Asks what to do with unsaved results before an action that would lose them, and returns whether
// the action may go on. A batch run is not asked, as nobody may be there to answer.
bool TFormMainDemo::MayDiscardResults(const QString& action)
{
    SyncResultList();
    if (batch_ || !HasUnsavedResults())
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Montavo"),
                    QStringLiteral("The result list holds %1 entries that are not saved.").arg(result_list_.size() - saved_results_),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("DiscardResults"));
    box.setInformativeText(QStringLiteral("Save them before %1?").arg(action));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        Button4Click();
        // The user can still cancel the file dialog after choosing "Save". The results are then
        // unsaved as before, and the action is held back.
        return !HasUnsavedResults();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void TFormMainDemo::OpenFromXml(const std::string& path)
{
    if (!MayDiscardResults(QStringLiteral("opening another document")))
        return;
    OpenDocument(path);
    chbOnline->setEnabled(true);
}

void TFormMainDemo::ButtonOpenHubClick()
{
    const QString file = ExecuteFileDialog(this, OpenDialog1);
    // The file is chosen first, so someone who cancels the dialog is not asked about the results.
    if (file.isEmpty() || !MayDiscardResults(QStringLiteral("opening another document")))
        return;
    OpenDocument(kHubPrefix + file.toStdString());
}

void TFormMainDemo::chbOnlineClick()
{
    if (editor_)
        editor_->SetOnline(chbOnline->isChecked());
}

// The run holds a reference to the editor and so goes before it. The flag initialized_ is not
// touched here; the caller has to clear it, as OpenDocument does.
void TFormMainDemo::DeleteEditor()
{
    seek_editor_.reset();
    last_sound_block_.reset();
    run_.reset();
    editor_.reset();
}

// Covers a window closed on its own. The Close methods of this class save the placement themselves
// before they delete a window.
void TFormMainDemo::KeepPlacement(QWidget& window)
{
    window.installEventFilter(new TCloseWatcher(&window, [this](QWidget& closed) {
        Guarded([&] { configuration_.SavePlacement(closed); });
    }));
}

void TFormMainDemo::OpenDocument(const std::string& path)
{
    TBusyCursor busy;
    // Pacing that still runs would step the new editor before it is initialised.
    if (running_)
        StopPacing();
    setWindowTitle(base_caption_);
    // These windows show values and pictures of the old editor, so they go before it is deleted.
    CloseRuleControls();
    CloseInputWindows();
    initialized_ = false;
    DeleteEditor();
    // With initialized_ just cleared this call closes the output window; it opens again after OK.
    ShowOutputWindow();
    // The list, the two counters and the list box are emptied together. A counter left behind
    // would make SyncResultList take new entries for entries already shown.
    result_list_.clear();
    shown_results_ = 0;
    saved_results_ = 0;
    ListBox1->clear();
    TimelineView->Refresh();
    editor_ = std::make_unique<TRTEditor>(configuration_.LoadHubSettings());
    // New slides of the presentation detector go to the output window's strip.
    editor_->SetSlideSink([queue = &slide_queue_](std::unique_ptr<TImg> slide) { queue->Push(std::move(slide)); });
    // The run gets the editor by reference and the address of the result list, so neither may go
    // away or be replaced while it is in use. The time goes through clock_ at each call rather
    // than through a copy of it.
    run_ = std::make_unique<TRun>(*editor_, &result_list_, TRun::TSettings{}, [this] { return clock_(); });
    // The editor gets its rule sources before the document is opened. This is where changes made
    // to the list in the window since the last opening take effect.
    editor_->RuleSources = rule_sources_;
    editor_->OpenDocument(path);
    document_path_ = path;
    const std::string shown = path.rfind(kHubPrefix, 0) == 0 ? path.substr(5) : path;
    setWindowTitle(base_caption_ + " - " + QString::fromStdString(shown));
    // Server documents stay out of the recent list, as their marked path names no file. Files are
    // stored with their full path, so an entry still works from another working directory.
    if (path.rfind(kHubPrefix, 0) != 0) {
        // With an error code, absolute() reports a failure there rather than by throwing.
        std::error_code error;
        configuration_.AddRecentDocument(fs::absolute(path, error).lexically_normal().string());
    }
    ShowState();
    // The editor carries on without what did not open; the user is told which and why.
    std::string unopened;
    if (!editor_->Document.HubError.empty())
        unopened = "The event server was not read completely: " + editor_->Document.HubError;
    // The sources that failed are collected into one message with a line for each, so the user
    // sees one box however many there are.
    for (int i = 0; i < editor_->Sources.Count(); ++i)
        if (!editor_->Sources[i].NotOpened.empty())
            unopened += (unopened.empty() ? "" : "\n") + ("File not opened: " + editor_->Sources[i].NotOpened);
    if (!unopened.empty())
        platform::ShowMessage(unopened);
}

int TFormMainDemo::ReadField(QLineEdit* field) const
{
    return platform::StrToInt(field->text().toStdString());
}

// Prepares the open document with the settings now in the controls. On an editor that is
// initialised already it opens the document afresh first, which throws away the results so far and
// is why it asks about them.
void TFormMainDemo::ButtonInitClick()
{
    if (!editor_) {
        SetStatus(QStringLiteral("OK: open a document first (File > Open..., Ctrl+O)"));
        return;
    }
    if (running_) {
        SetStatus(QStringLiteral("OK: stop editing first"));
        return;
    }
    // Initialised before (OK after Stop): the document again, with the settings as they are now.
    if (initialized_ && !MayDiscardResults(QStringLiteral("initialising again")))
        return;
    TBusyCursor busy;
    // A copy is passed because OpenDocument takes a reference and assigns it to document_path_
    // itself.
    if (initialized_)
        OpenDocument(std::string(document_path_));
    const int detector_queue = ReadField(Edit1);
    const int queue = ReadField(EditDelay);
    const int step = ReadField(EditStep);
    editor_->Initialize(RadioGroupMode->ItemIndex(), step, queue, detector_queue, true, true,
                        RadioGroupInput->ItemIndex(), RadioGroupOutput->ItemIndex());
    // The quality is not among the arguments of Initialize, so it is handed over separately.
    RadioGroupQualityClick();
    ClearDisplay();
    // Set after Initialize has returned, so an error there leaves the window uninitialised, and
    // before the windows below are opened, since they do not open without it.
    initialized_ = true;
    OpenRuleControls();
    ShowOutputWindow();
    ShowInputWindows();
    ShowState();
}

void TFormMainDemo::ButtonResetClick()
{
    if (!editor_) {
        SetStatus(QStringLiteral("Reset: no document is open"));
        return;
    }
    if (!initialized_) {
        SetStatus(QStringLiteral("Reset: nothing to reset before OK"));
        return;
    }
    if (!MayDiscardResults(QStringLiteral("resetting")))
        return;
    // This stops a run that is going on; in a batch run it also closes the window. Its message
    // that editing is not running is replaced when ClearDisplay updates the status.
    ButtonStopClick();
    // Reset takes over the two queue lengths and nothing else from the controls. A changed step,
    // mode or size has to wait for OK.
    editor_->Reset(ReadField(EditDelay), ReadField(Edit1));
    run_->Restart();
    ClearDisplay();
}

void TFormMainDemo::RadioGroupQualityClick()
{
    // The editor counts the quality from one lower than the radio group: "Low" is -1, "Standard"
    // 0, "High" 1 and "Best" 2.
    if (editor_)
        editor_->SetQuality(RadioGroupQuality->ItemIndex() - 1);
}

// Starts the pacing that the radio buttons ask for. With "Sync" and "Audio" it returns and later
// events drive the steps; with "No sync" it returns when the run has ended or was stopped.
void TFormMainDemo::ButtonStartClick()
{
    if (!editor_) {
        SetStatus(QStringLiteral("Start: open a document first (File > Open..., Ctrl+O)"));
        return;
    }
    if (running_) {
        SetStatus(QStringLiteral("Start: editing runs already"));
        return;
    }
    // If the initialising throws, the exception leaves this method before running_ is set, so the
    // window does not claim to be editing.
    if (!initialized_)
        ButtonInitClick();
    // The frame rate is measured over stretches of about a second; the first stretch begins now,
    // so the time spent initialising does not count.
    window_count_ = 0;
    window_start_ = clock_();
    // Set before the pacing starts, because the loop of RunNoSync goes on for as long as this flag
    // is true.
    running_ = true;
    ShowState();
    run_->SetPacing(CheckBoxAudio->isChecked()  ? TRun::TPacing::Audio
                    : CheckBoxSync->isChecked() ? TRun::TPacing::Sync
                                                : TRun::TPacing::NoSync);
    run_->Start();

    if (CheckBoxAudio->isChecked()) {
        // The steps taken now fill the card's buffers before any sound is heard. NextFrame sees
        // the flag and leaves the labels, the slider and the rate alone for them.
        run_->SetPriming(true);
        if (OpenAudioOutput())
            PrimeAudio();
        run_->SetPriming(false);
        StartAudio();
    } else if (CheckBoxSync->isChecked()) {
        TimerSync->setInterval(run_->PeriodMs());
        TimerSync->start();
    } else {
        try {
            RunNoSync();
        } catch (...) {
            // The exception goes on to the caller, but first the run is stopped, so that Start can
            // be used again.
            StopPacing();
            throw;
        }
    }
}

// Takes over the picture of a step and shows it, then updates the input previews. A step without a
// picture leaves both as they were. The picture is released before the previews are drawn, since
// it is not needed any longer.
void TFormMainDemo::ShowPicture(std::unique_ptr<TImg> picture)
{
    if (!picture)
        return;
    if (CheckBoxShow->isChecked() && output_window_)
        output_window_->ShowFrame(*picture);
    picture.reset();
    ShowInputPictures();
}

void TFormMainDemo::RunNoSync()
{
    // Handling events inside the loop can open another document and so replace both objects. The
    // loop compares the editor before it touches run, so it ends without using a run that is gone.
    TRTEditor* const editor = editor_.get();
    TRun* const run = run_.get();
    while (running_ && editor_.get() == editor && !run->Ended()) {
        run->Next([&](TRun::TStep& step) { ShowPicture(std::move(step.Picture)); });
        // At least a second has to pass before the rate is worked out: 30 steps in 1250 ms give
        // 24.00. The step just taken is counted further down and so belongs to the next stretch.
        const std::int64_t now = clock_();
        if (now - window_start_ >= 1000) {
            frame_rate_ = float(double(window_count_) / (double(now - window_start_) * 0.001));
            window_count_ = 0;
            window_start_ = now;
        }
        UpdateLabels();
        ++window_count_;
        ++frames_;
        SetSliderPosition();
        SyncResultList();
        // Without this the window would not repaint or react, and Stop could not clear running_ to
        // end the loop.
        QApplication::processEvents();
    }
    // Every source has ended: stop as the "Sync" timer does, so a batch run ends by itself.
    if (running_ && editor_.get() == editor)
        ButtonStopClick();
}

// Takes one step for the "Sync" timer or for the sound card and returns its sound, which stays
// owned by last_sound_block_. The timer ignores the result. Null means that the step had no sound,
// that the sources have ended or that no document is open.
TWave* TFormMainDemo::NextFrame()
{
    last_sound_block_.reset();
    if (!editor_)
        return nullptr;
    // While the card's first buffers are being filled, the steps run ahead of what is heard, so
    // they count neither for the rate nor for the display.
    const bool priming = run_->Pacing() == TRun::TPacing::Audio && run_->Priming();
    TRun::TStep step = run_->Next([&](TRun::TStep& taken) {
        ShowPicture(std::move(taken.Picture));
        if (!priming)
            SetSliderPosition();
    });
    if (!priming) {
        if (step.Skipped) {
            // In contrast to RunNoSync, window_count_ counts the skipped steps here.
            ++window_count_;
            ++skipped_;
        }
        const std::int64_t now = clock_();
        if (now - window_start_ >= 1000) {
            const double period = editor_->GetStepLength();
            // The rate is the nominal one less the skipped steps per second. A step of 40 ms gives
            // 25, and 5 steps skipped within 1000 ms make it 20.00. A step length of 0 counts as a
            // rate of 0 to avoid the division.
            frame_rate_ = float((period > 0 ? 1000.0 / period : 0.0) -
                                double(window_count_) / (double(now - window_start_) * 0.001));
            window_count_ = 0;
            window_start_ = now;
        }
        UpdateLabels();
        ++frames_;
        SyncResultList();
    }
    // Once every source has ended the card gets nothing more and plays out.
    if (!run_->Ended())
        last_sound_block_ = std::move(step.Sound);
    return last_sound_block_.get();
}

void TFormMainDemo::TimerSyncTimer()
{
    if (!editor_)
        return;
    try {
        NextFrame();
    } catch (...) {
        // The next tick would fail the same way: the error is shown once and pacing ends.
        StopPacing();
        throw;
    }
    // The run has reached its end, so it is stopped in the same way as by the button, which also
    // closes a batch window.
    if (editor_ && run_->Ended())
        ButtonStopClick();
}

// Ends whichever pacing is active, without asking which one it is. It may be called when nothing
// runs, and before a document has been opened.
void TFormMainDemo::StopPacing()
{
    if (run_)
        run_->Stop();
    running_ = false;
    CloseAudio();
    TimerSync->stop();
    // Brings in the decisions added since the last step was shown. ShowState comes last because
    // the slider can become draggable now that running_ is false.
    SyncResultList();
    ShowState();
}

void TFormMainDemo::ButtonStopClick()
{
    // StopPacing clears the flag, so it is remembered for the message below. That message has to
    // follow StopPacing, which writes the status line itself.
    const bool was_running = running_;
    StopPacing();
    if (batch_)
        close();
    else if (!was_running)
        SetStatus(QStringLiteral("Stop: editing is not running"));
}

// ---- Status ----

void TFormMainDemo::UpdateLabels()
{
    if (editor_) {
        LabelTime->setText(QStringLiteral("%1 (%2)").arg(editor_->GetTime()).arg(frames_));
        const TRTEditor::TTimings& t = editor_->GetTimings();
        // Five numbers of at most 11 characters and four spaces make 59, so 96 bytes are enough.
        char text[96];
        std::snprintf(text, sizeof text, "%d %d %d %d %d", t.Reading, t.Events, t.Rules,
                      t.Rendering, t.Total);
        LabelStatistics->setText(QString::fromLatin1(text));
        LogLine("Demo", "%d %d %d %d %d", t.Reading, t.Events, t.Rules, t.Rendering, t.Total);
        LabelAudioBufOut->setText(AudioBuffersText());
    } else {
        LabelTime->setText(QStringLiteral("0"));
        LabelStatistics->setText(QString());
        LabelAudioBufOut->setText(QString());
    }
    LabelSkipped->setText(QString::number(skipped_));
    LabelFPS->setText(QString::number(double(frame_rate_), 'f', 2));
    LabelSkipProlog->setText(QString::number(run_ ? run_->SkipIndicator() : 0));
    ShowState();
}

// Empties the results and sets counters, slider and timeline back to the start; the editor itself
// is left alone. It also works without a document, when the slider's range becomes 0 to 0.
void TFormMainDemo::ClearDisplay()
{
    result_list_.clear();
    shown_results_ = 0;
    saved_results_ = 0;
    ListBox1->clear();
    slide_queue_.Clear();
    frame_rate_ = 0;
    frames_ = 0;
    skipped_ = 0;
    UpdateLabels();
    TrackBar1->setMaximum(editor_ ? editor_->Sources.GetEndTime() : 0);
    TrackBar1->setValue(0);
    TimelineView->SetEndTime(TrackBar1->maximum());
    // -1 stands for no time at all. With a document open the decided part starts at 0, and without
    // one there is none.
    TimelineView->SetTime(-1);
    TimelineView->SetDecidedTime(editor_ ? 0 : -1);
    TimelineView->Refresh();
}

void TFormMainDemo::SetSliderPosition()
{
    if (!editor_)
        return;
    // The maximum is set before the value, because a slider cuts a value down to its range.
    TrackBar1->setMaximum(editor_->Sources.GetEndTime());
    // The editor is ahead of the screen by the pictures still queued: at 2000 ms with 5 pictures
    // of 40 ms waiting, the slider shows 1800. A result below 0 is raised to 0 by the slider, and
    // the timeline takes over that corrected value.
    TrackBar1->setValue(editor_->GetTime() - editor_->PictureQueueLength() * editor_->GetStepLength());
    TimelineView->SetEndTime(TrackBar1->maximum());
    TimelineView->SetTime(TrackBar1->value());
    // What the slider shows is decided; after it nothing is yet.
    TimelineView->SetDecidedTime(TrackBar1->value());
}

// Brings the list box up to date by comparing sizes, which works because new entries are put at
// the front of result_list_. Code that replaces the contents by as many other entries has to set
// shown_results_ to 0 and clear the box, or the change goes unnoticed.
void TFormMainDemo::SyncResultList()
{
    // A list shorter than what is shown was emptied meanwhile, so the box is filled again from
    // nothing.
    if (result_list_.size() < shown_results_) {
        ListBox1->clear();
        shown_results_ = 0;
    }
    const size_t added = result_list_.size() - shown_results_;
    if (added == 0)
        return;
    QStringList lines;
    lines.reserve(qsizetype(added));
    // With 10 entries shown and 12 in the list, entries 0 and 1 are new and go in above the others
    // in the same order.
    for (size_t i = 0; i < added; ++i)
        lines << QString::fromStdString(result_list_[i]);
    ListBox1->insertItems(0, lines);
    shown_results_ = result_list_.size();
    TimelineView->Refresh();
}

// ---- Secondary windows ----

void TFormMainDemo::CloseOutputWindow()
{
    if (!output_window_)
        return;
    TFormVideoDemo* window = output_window_;
    // The member is cleared first, so code reached while the placement is saved finds no window.
    // The unique_ptr deletes the window even if saving throws.
    output_window_ = nullptr;
    std::unique_ptr<TFormVideoDemo> owned(window);
    configuration_.SavePlacement(*window);
}

void TFormMainDemo::ShowOutputWindow()
{
    // This method also closes: the checkbox handler and OpenDocument call it after changing what
    // this condition reads.
    if (!CheckBoxShow->isChecked() || !initialized_) {
        CloseOutputWindow();
        return;
    }
    if (!output_window_) {
        auto window = std::make_unique<TFormVideoDemo>(this, QString());
        // First start: right of the main window and its sliders, as large as the room there.
        if (!configuration_.HasPlacement(*window)) {
            constexpr int kGap = 8, kTitle = 30;
            const QRect area = ScreenArea(), main = frameGeometry();
            // right() is the last pixel inside a QRect, hence the + 1. A main window from 0 to 751
            // puts the left edge at 760, and on a screen 1920 wide that leaves a room of 1152.
            int left = main.right() + 1 + kGap;
            for (const TFormFloatControls* other : rule_windows_)
                left = std::max(left, other->frameGeometry().right() + 1 + kGap);
            const int top = std::max(main.top(), area.top());
            const QSize room(area.right() + 1 - left - kGap, std::min(main.height(), area.bottom() + 1 - top) - kTitle);
            // If less than 240 by 180 is left, the window keeps the size and place it was created
            // with.
            if (room.width() >= 240 && room.height() >= 180) {
                window->resize(room);
                window->move(left, top);
            }
        }
        configuration_.RestorePlacement(*window);
        // The window gets the address of the queue that the editor's slide sink fills, so the
        // queue has to outlive the window.
        window->SetSlideQueue(&slide_queue_);
        const TConfiguration::TOutputWindowSettings settings = configuration_.LoadOutputWindowSettings();
        window->SetOutputAspectRatio(settings.AspectRatio);
        window->SetSlideCount(settings.SlideCount);
        window->SetPicturePanelWidth(settings.Width);
        window->SetPictureInterval(settings.Interval_ms);
        window->SetPictureList(settings.Images);
        KeepPlacement(*window);
        // Until here the unique_ptr would delete a window whose setup threw. From now on
        // CloseOutputWindow has to delete it.
        output_window_ = window.release();
    }
    if (batch_)
        output_window_->SetFullScreen(true);
    output_window_->show();
}

void TFormMainDemo::CloseInputWindows()
{
    std::vector<TFormVideoDemo*> windows;
    // The member list is emptied before a window is deleted, so no code can come upon a deleted
    // window in it. The cameras go too, as the two lists are matched by position.
    windows.swap(input_windows_);
    input_cameras_.clear();
    for (TFormVideoDemo* window : windows) {
        std::unique_ptr<TFormVideoDemo> owned(window);
        configuration_.SavePlacement(*window);
    }
}

QRect TFormMainDemo::ScreenArea() const
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen a plain 1024 by 768 area keeps the placement sums working.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Returns the place of one picture in a grid. Four pictures on 1920 by 1080 get widths of 309,
// 669, 632 and 472 with 1 to 4 columns, so 2 columns win. Index 3 then lies at 964, 540 with a
// size of 669 by 501.
QRect TFormMainDemo::TileOf(int index, int count, const QRect& area)
{
    // The grid whose cells hold the largest 4:3 pictures, a title bar above each.
    constexpr int kTitle = 30, kGap = 8;
    // No pictures are treated as one, since the count leads to a divisor below.
    count = std::max(count, 1);
    int best_columns = 1, best_width = -1;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const int width = std::min(area.width() / columns - kGap, (area.height() / rows - kTitle - kGap) * 4 / 3);
        // On a tie the smaller number of columns stays.
        if (width > best_width) {
            best_width = width;
            best_columns = columns;
        }
    }
    const int rows = (count + best_columns - 1) / best_columns;
    const int cell_w = area.width() / best_columns, cell_h = area.height() / rows;
    // In an area too small for the grid a picture still gets 64 by 48, even if it then reaches
    // over its cell.
    const int w = std::max(best_width, 64), h = std::max(best_width * 3 / 4, 48);
    return QRect(area.left() + (index % best_columns) * cell_w + kGap / 2, area.top() + (index / best_columns) * cell_h,
                 w, h);
}

// Finds a place for a window next to the main one and below those already placed. With the main
// window from 0 to 751 and a window 300 wide, a screen 1920 wide gives x 760. On one 1024 wide
// neither side has room, so it goes to 724, over the main window.
QPoint TFormMainDemo::BesideOf(const QRect& main, const QSize& size, const std::vector<QRect>& placed, const QRect& area)
{
    constexpr int kGap = 8;
    // Right of the main window, else left of it, else at the screen's right edge over it.
    int left = main.right() + 1 + kGap;
    if (left + size.width() > area.right() + 1)
        left = main.left() - kGap - size.width() >= area.left() ? main.left() - kGap - size.width()
                                                                : area.right() + 1 - size.width();
    // Room for a title bar under the one above: a frame just shown may not be known yet.
    constexpr int kTitle = 30;
    int top = std::max(main.top(), area.top());
    for (const QRect& other : placed)
        top = std::max(top, other.bottom() + 1 + kTitle);
    // Within the screen, the last ones over the bottom of the column if it is full.
    return QPoint(std::max(area.left(), std::min(left, area.right() + 1 - size.width())),
                  std::max(area.top(), std::min(top, area.bottom() + 1 - size.height())));
}

void TFormMainDemo::ShowInputWindows()
{
    // The windows are built anew each time, so this also serves to close them when the box is
    // unchecked.
    CloseInputWindows();
    if (!CheckBoxInput->isChecked() || !initialized_ || !editor_)
        return;
    // A source with a negative camera number gets no preview.
    std::vector<int> cameras;
    for (int i = 0; i < editor_->Sources.Count(); ++i)
        if (editor_->Sources[i].Camera >= 0)
            cameras.push_back(editor_->Sources[i].Camera);
    const QRect area = ScreenArea();
    // Under the main window's client area (its frame may not be known yet), a border's room.
    const int below = geometry().bottom() + 1 + 8;
    QRect previews(area.left(), below, area.width(), area.bottom() + 1 - below);
    // With less than 160 pixels below the main window the whole screen is used, and the previews
    // may then cover the main window.
    if (previews.height() < 160)
        previews = area;
    for (size_t n = 0; n < cameras.size(); ++n) {
        const int camera = cameras[n];
        auto window = std::make_unique<TFormVideoDemo>(this, QStringLiteral("Input %1").arg(camera));
        // First start: the previews tiled under the main window (over the screen when there
        // is no room there), none over another.
        if (!configuration_.HasPlacement(*window)) {
            const QRect tile = TileOf(int(n), int(cameras.size()), previews);
            window->resize(tile.size());
            window->move(tile.topLeft());
        }
        configuration_.RestorePlacement(*window);
        KeepPlacement(*window);
        window->show();
        // Both lists grow together, because ShowInputPictures finds the camera of a window by its
        // position.
        input_windows_.push_back(window.release());
        input_cameras_.push_back(camera);
    }
}

void TFormMainDemo::ShowInputPictures()
{
    if (!CheckBoxInput->isChecked() || !editor_)
        return;
    // A camera without a picture at the moment keeps showing its previous one.
    for (size_t i = 0; i < input_windows_.size(); ++i)
        if (const TImg* picture = editor_->Sources.GetSourceImage(input_cameras_[i], 0))
            input_windows_[i]->ShowFrame(*picture);
}

void TFormMainDemo::CloseRuleControls()
{
    std::vector<TFormFloatControls*> windows;
    // Emptied first for the same reason as the input windows: nothing may find a window here that
    // is being deleted.
    windows.swap(rule_windows_);
    for (TFormFloatControls* window : windows) {
        std::unique_ptr<TFormFloatControls> owned(window);
        configuration_.SavePlacement(*window);
    }
}

void TFormMainDemo::OpenRuleControls()
{
    CloseRuleControls();
    if (!editor_)
        return;
    // kind picks the controls read from the editor as well as the name from kControlKinds, so the
    // table needs an entry for each value counted here. A kind without controls gets no window,
    // and Button3Click relies on that.
    for (int kind = 0; kind < 3; ++kind) {
        const std::vector<TRTEditor::TFloatControl> controls = editor_->ReadRuleConfiguration(kind);
        if (controls.empty())
            continue;
        auto window = std::make_unique<TFormFloatControls>(this, QString::fromLatin1(kControlKinds[kind]),
                                                           controls, kind);
        // The file names are indexed by camera number, with gaps left empty: cameras 0 and 2 make
        // three entries, the middle one blank.
        std::vector<std::string> files;
        for (const auto& source : editor_->Document.sources) {
            if (source.Camera >= 0 && size_t(source.Camera) >= files.size())
                files.resize(size_t(source.Camera) + 1);
            if (source.Camera >= 0)
                files[size_t(source.Camera)] = source.FileName;
        }
        std::vector<QString> texts;
        for (const TRTEditor::TFloatControl& control : controls)
            texts.push_back(TFormFloatControls::Describe(kind, control.name, files));
        window->SetDescriptions(texts);
        // The handler looks at editor_ when a value changes rather than keeping a pointer, since
        // the editor can be replaced during the window's life.
        window->SetChangeHandler([this](TFormFloatControls*, int identifier, const std::string& name,
                                        float value) {
            Guarded([&] {
                if (editor_)
                    editor_->WriteRuleConfiguration(identifier, name, value);
            });
        });
        // First start: beside the main window, one under the other.
        if (!configuration_.HasPlacement(*window)) {
            // Windows opened earlier in this loop are passed on as taken, so the new one is put
            // under them.
            std::vector<QRect> placed;
            for (const TFormFloatControls* other : rule_windows_)
                placed.push_back(other->frameGeometry());
            window->move(BesideOf(frameGeometry(), window->frameGeometry().size(), placed, ScreenArea()));
        }
        configuration_.RestorePlacement(*window);
        KeepPlacement(*window);
        window->show();
        rule_windows_.push_back(window.release());
    }
}

void TFormMainDemo::Button3Click()
{
    // Opening the windows anew reads the values from the editor again. If no window results, the
    // rest tells the user why, starting with the most basic reason.
    OpenRuleControls();
    if (!rule_windows_.empty())
        return;
    if (!editor_)
        SetStatus(QStringLiteral("Update controls: open a document first (File > Open..., Ctrl+O)"));
    else if (!editor_->IsEngineRunning())
        SetStatus(initialized_ ? QStringLiteral("Update controls: \"Pregenerated\" asks no rules, so none can be tuned")
                               : QStringLiteral("Update controls: the rules' controls come with OK"));
    else
        SetStatus(QStringLiteral("Update controls: the rules have no controls to tune"));
}

void TFormMainDemo::Button6Click()
{
    TFormInputDevices dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        configuration_.SaveBackendOrder();
}

void TFormMainDemo::CheckBoxShowClick() { ShowOutputWindow(); }

void TFormMainDemo::CheckBoxInputClick() { ShowInputWindows(); }

// ---- The rule-source list and the result list ----

void TFormMainDemo::Button1Click()
{
    if (!rule_sources_.empty()) {
        const int selected = ListBox2->currentRow();
        // Without a selection the first entry serves to find the folder.
        const std::string& entry =
            rule_sources_[size_t(selected >= 0 && selected < int(rule_sources_.size()) ? selected : 0)];
        // Both kinds of slash are accepted: "/rules/a.pl" gives "/rules/". An entry without a
        // slash leaves the dialog's folder as it was.
        const size_t separator = entry.find_last_of("/\\");
        if (separator != std::string::npos)
            OpenDialog2.InitialDir = QString::fromStdString(entry.substr(0, separator + 1));
    }
    const QString file = ExecuteFileDialog(this, OpenDialog2);
    if (file.isEmpty())
        return;
    // The list is saved at once, but an open document keeps the sources it was opened with until
    // it is opened again. A render reads the list as it stands.
    rule_sources_.push_back(file.toStdString());
    ShowRuleSourceList();
    SaveRuleSourceList();
}

void TFormMainDemo::Button5Click()
{
    rule_sources_.push_back(std::string(TPrologSources::Prefix()) + "0");
    ShowRuleSourceList();
    SaveRuleSourceList();
}

void TFormMainDemo::Button2Click()
{
    const int selected = ListBox2->currentRow();
    // currentRow is -1 when nothing is selected. The row can be used as the index because
    // ShowRuleSourceList fills the box in the order of rule_sources_.
    if (selected >= 0 && selected < int(rule_sources_.size())) {
        rule_sources_.erase(rule_sources_.begin() + selected);
        ShowRuleSourceList();
    } else {
        SetStatus(QStringLiteral("Delete: select a rule source first"));
    }
    SaveRuleSourceList();
}

void TFormMainDemo::Button4Click()
{
    const QString file = ExecuteFileDialog(this, SaveDialog1);
    if (file.isEmpty())
        return;
    // Editing can go on while the file dialog is open, so the display is brought up to date before
    // the list is written.
    SyncResultList();
    if (!TResultList::Save(file.toStdString(), result_list_))
        throw Exception("Could not write " + file.toStdString() + "!");
    // Reached after a successful write, since a failed one throws above; the entries then still
    // count as unsaved.
    SetResultsSaved();
}

// ---- "Audio" pacing ----

bool TFormMainDemo::OpenAudioOutput()
{
    // An earlier device is closed first, because the rest of this class speaks to device 0.
    CloseAudio();
    if (!audio_link_)
        audio_link_ = std::make_unique<TAudioLink>(*this);
    if (!audio_player_)
        audio_player_ = std::make_unique<TAudioPlayer>(audio_link_.get());
    // A failure in an earlier run would otherwise keep GetData from delivering sound in this one.
    audio_link_->Failed = false;
    if (!editor_ || !editor_->IsSoundOn())
        return false;
    const TRTEditor::TAudioFormat format = editor_->GetAudioFormat();
    if (audio_player_->OpenDevice(format.SampleRate, format.Channels, 16, audio_link_.get()) >= 0) {
        // A late step costs no skip while the card still has sound queued.
        run_->SetSoundPlayed([player = audio_player_.get()] { return std::int64_t(player->PlayedFrames(0)); });
        return true;
    }
    std::fprintf(stdout, "Audio output not opened: %s\n", audio_player_->LastError());
    // Said where the user looks, not only on the terminal.
    const std::string reason = audio_player_->LastError();
    platform::ShowMessage("\"Audio\": no sound device to play on" + (reason.empty() ? std::string() : " (" + reason + ")") +
                          ". Choose \"Sync\" to edit in real time without sound.");
    return false;
}

void TFormMainDemo::PrimeAudio()
{
    if (audio_player_)
        audio_player_->Prime();
}

void TFormMainDemo::StartAudio()
{
    if (audio_player_)
        audio_player_->Start();
}

void TFormMainDemo::CloseAudio()
{
    // The run's question for the played sound goes to device 0 of the player, so it is withdrawn
    // before the devices are closed. The player itself stays for the next start.
    if (run_)
        run_->SetSoundPlayed({});
    if (audio_player_)
        audio_player_->CloseAll();
}

// Called after a finished buffer has been dealt with. That the run has ended is not enough to
// stop, as the card may still hold sound taken earlier; stopping then would cut it off. The count
// is tested before device 0 is asked for its state.
void TFormMainDemo::AudioBufferPlayed()
{
    // Every source has ended and the card has played all it was given: the run ends as the
    // "Sync" timer ends it, so a batch run closes by itself.
    if (running_ && editor_ && run_->Ended() && audio_player_ &&
        audio_player_->Count() > 0 && !audio_player_->Info(0).Playing &&
        audio_player_->HeldBuffers(0) == 0)
        ButtonStopClick();
}

QString TFormMainDemo::AudioBuffersText() const
{
    // The label stays empty without an open device, so a 0 there means a device whose queue has
    // run dry.
    if (!audio_player_ || audio_player_->Count() == 0)
        return QString();
    return QString::number(audio_player_->QueuedBuffers(0));
}

// The audio link asks here for sound, so with "Audio" pacing it is the card's demand that moves
// the editing on.
TWave* TFormMainDemo::GetData() { return NextFrame(); }

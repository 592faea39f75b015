#pragma once
// The control panel: the user opens an event document, chooses the rule sources and the
// editing settings, initialises the real-time editor, starts and stops editing and watches the
// status figures and the result list. The window owns the editor with its run (editor/run.h),
// the slide queue it hands the editor, the block pool of the frames and every secondary
// window (output, input previews, rule controls). The run paces the editing loop as fast as
// possible ("No sync"), by the window's timer ("Sync") or by the sound card ("Audio"); the
// window shows what each step hands over and plays its sound.
//
// Everything runs on the window's thread. Handlers do not catch: what escapes them is shown
// by the application's error display (app/application.h) and the window goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QWidget>

#include "app/configuration.h"
#include "editor/imgqueue.h"
#include "editor/rteditor.h"
#include "editor/run.h"
#include "ui/toolkit.h"

class QCheckBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QMenuBar;
class QSlider;
class QStatusBar;
class QTimer;
class TAudioPlayer;
class TCustomMM;
class TFormFloatControls;
class TFormVideoDemo;
class TTimelineView;
class TWave;

class TFormMainDemo : public QWidget {
    Q_OBJECT
public:
    // What the process hands the window: its parameters after the program's name, and the
    // program's own path (the configuration file and the log folder lie beside it).
    struct TStartup {
        std::vector<std::string> Parameters;
        std::string ProgramPath;
    };
    using TClock = std::function<std::int64_t()>;  // milliseconds

    explicit TFormMainDemo(const TStartup& startup, QWidget* parent = nullptr);
    // Saves the placements of the secondary windows and the settings, releases everything.
    ~TFormMainDemo() override;

    // The controls, by their designer names (also their object names).
    QPushButton* ButtonOpen = nullptr;
    QPushButton* ButtonOpenHub = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button6 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EditDelay = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* EditStep = nullptr;
    QPushButton* ButtonInit = nullptr;
    QPushButton* ButtonReset = nullptr;
    QCheckBox* chbOnline = nullptr;
    QGroupBox* Control = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* CheckBoxSync = nullptr;
    QRadioButton* CheckBoxAudio = nullptr;
    TRadioGroup* RadioGroupMode = nullptr;
    TRadioGroup* RadioGroupQuality = nullptr;
    TRadioGroup* RadioGroupInput = nullptr;
    TRadioGroup* RadioGroupOutput = nullptr;
    QCheckBox* CheckBoxInput = nullptr;
    QCheckBox* CheckBoxShow = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* LabelTime = nullptr;
    QLabel* LabelSkipped = nullptr;
    QLabel* LabelFPS = nullptr;
    QLabel* LabelSkipProlog = nullptr;
    QLabel* LabelAudioBufOut = nullptr;
    QLabel* LabelStatistics = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QListWidget* ListBox2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button2 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button4 = nullptr;
    TTimelineView* TimelineView = nullptr;  // the decisions of ListBox1 over time
    QSlider* TrackBar1 = nullptr;
    QStatusBar* StatusBar = nullptr;  // the state, and why a control could not act
    QTimer* TimerSync = nullptr;
    TFileDialogSettings OpenDialog1;
    TFileDialogSettings OpenDialog2;
    TFileDialogSettings SaveDialog1;

    // Handlers.
    void ButtonOpenClick();
    void ButtonOpenHubClick();
    void chbOnlineClick();
    void ButtonInitClick();
    void ButtonResetClick();
    void ButtonStartClick();
    void ButtonStopClick();
    void TimerSyncTimer();
    void RadioGroupQualityClick();
    void Button3Click();
    void Button6Click();
    void CheckBoxShowClick();
    void CheckBoxInputClick();
    void Button1Click();
    void Button5Click();
    void Button2Click();
    void Button4Click();

    // Operations.
    // Discards the editor and everything initialised, then opens path (a "*HUB*" path from
    // the event server) into a new editor.
    void OpenDocument(const std::string& path);
    // The menu bar over the controls (they move down by its height).
    void SetMenuBar(QMenuBar* bar);
    // A message in the status bar until the next; ShowState says the editor's state.
    void SetStatus(const QString& text);
    // The place of preview index of count in a grid over area: its frame's top-left corner
    // and its client size (a title bar above it).
    static QRect TileOf(int index, int count, const QRect& area);
    // Where a slider window of size goes on a first start: beside main (right of it, else
    // left), under the ones placed before, within area.
    static QPoint BesideOf(const QRect& main, const QSize& size, const std::vector<QRect>& placed, const QRect& area);
    QRect ScreenArea() const;
    void ShowState();
    // Whether dragging the slider seeks: a document initialised in "Pregenerated", or a run
    // that went to the end, and nothing running. Otherwise the slider shows progress.
    bool Seekable() const;
    // Shows the picture and the decision of time_ms: the decision in effect then (of the
    // result list, else of the document's own "Output" events), composed at that time in the
    // output window, its line selected in the result list and said in the status bar.
    void SeekTo(std::int32_t time_ms);
    // What "Open from XML" does with the file chosen.
    void OpenFromXml(const std::string& path);
    // Before what would discard the result list (action: "resetting", "closing", ...): true
    // when nothing of it is unsaved, or when the user saved it or chose to discard it; false
    // when the user kept it (Cancel, or a save dialog cancelled). Never asks in a batch run.
    bool MayDiscardResults(const QString& action);
    bool HasUnsavedResults() const { return result_list_.size() > saved_results_; }
    // The result list as it is now is kept in a file (saved, or beside a render).
    void SetResultsSaved() { saved_results_ = result_list_.size(); }
    // One paced step ("Sync", "Audio"): a skipped step while skips are pending, else a full
    // one; shows the picture and schedules skips for a late step. Returns the step's sound
    // block, which stays the window's until the next call.
    TWave* NextFrame();
    void UpdateLabels();
    void ClearDisplay();
    void ShowOutputWindow();
    void ShowInputWindows();
    void ShowInputPictures();
    void OpenRuleControls();

    // What the window holds, for the program and its tests.
    TRTEditor* Editor() const { return editor_.get(); }
    // The run of the editor (editor/run.h): its pacing, skips and end; null without an editor.
    TRun* Run() const { return run_.get(); }
    TFormVideoDemo* OutputWindow() const { return output_window_; }
    const std::vector<TFormVideoDemo*>& InputWindows() const { return input_windows_; }
    const std::vector<TFormFloatControls*>& RuleControlWindows() const { return rule_windows_; }
    const TRTEditor::TResultList& ResultList() const { return result_list_; }
    const std::vector<std::string>& RuleSourceList() const { return rule_sources_; }
    TConfiguration& Configuration() { return configuration_; }
    TImgQueue& SlideQueue() { return slide_queue_; }
    bool IsInitialized() const { return initialized_; }
    bool IsRunning() const { return running_; }
    bool IsBatch() const { return batch_; }
    float FrameRate() const { return frame_rate_; }
    std::int64_t Frames() const { return frames_; }
    std::int64_t Skipped() const { return skipped_; }
    // The clock the pacing measures with (a steady clock in milliseconds unless replaced).
    void SetClock(TClock clock) { clock_ = std::move(clock); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QMenuBar* menu_bar_ = nullptr;
    std::string document_path_;  // as OpenDocument was given it ("*HUB*" included)
    int menu_height_ = 0;
    void BuildControls();
    void ConnectHandlers();
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void LoadSettings();
    void SaveSettings();
    void SaveRuleSourceList();
    void ShowRuleSourceList();
    // Brings the entries the editor added since the last call to the top of ListBox1.
    void SyncResultList();
    void SetSliderPosition();
    // The slider as a handle to drag (Seekable) or as a bar of progress.
    void ShowSliderKind();
    void CloseRuleControls();
    void CloseInputWindows();
    void CloseOutputWindow();
    void DeleteEditor();
    void ShowPicture(std::unique_ptr<TImg> picture);
    void RunNoSync();
    // What "Stop" does but closing a batch run: cameras, pacing and sound end.
    void StopPacing();
    int ReadField(QLineEdit* field) const;
    // Saves a secondary window's placement whenever it is closed by its own close box.
    void KeepPlacement(QWidget& window);

    // "Audio" pacing: the sound card pulls blocks through GetData. These are the only
    // places that know the audio player.
    bool OpenAudioOutput();  // CloseAll, then a device for the editor's sound; false: none
    void PrimeAudio();       // fills the device's buffers while paused (priming set)
    void StartAudio();       // playback begins
    void CloseAudio();       // CloseAll
    // After each finished buffer: ends the run once the sources and the sound have.
    void AudioBufferPlayed();
    QString AudioBuffersText() const;  // QueuedBuffers of the first device, or empty
    // The audio source's data: NextFrame's block (empty when there is none).
    TWave* GetData();
    // The player's source and the receiver of its buffer-done messages on this thread.
    class TAudioLink;
    std::unique_ptr<TAudioLink> audio_link_;
    std::unique_ptr<TAudioPlayer> audio_player_;  // destroyed first: it posts to the link

    TConfiguration configuration_;
    std::vector<std::string> parameters_;
    std::string program_path_;
    QString base_caption_;
    std::vector<std::string> rule_sources_;
    TRTEditor::TResultList result_list_;
    size_t shown_results_ = 0;  // entries of result_list_ already in ListBox1
    size_t saved_results_ = 0;  // entries of result_list_ kept in a file
    TImgQueue slide_queue_;
    std::unique_ptr<TCustomMM> pool_;

    TFormVideoDemo* output_window_ = nullptr;
    std::vector<TFormFloatControls*> rule_windows_;
    std::vector<TFormVideoDemo*> input_windows_;
    std::vector<int> input_cameras_;  // the camera of each input window

    std::unique_ptr<TRTEditor> editor_;
    std::unique_ptr<TRun> run_;  // on editor_, made and dropped with it
    // The slider's pictures come from an editor of their own on the same document, so that
    // seeking leaves the run's sources and chains as they are.
    std::unique_ptr<TEditor> seek_editor_;
    bool seek_pending_ = false;
    int slider_kind_ = -1;  // 1 a handle, 0 progress, -1 not shown yet
    std::unique_ptr<TWave> last_sound_block_;
    bool initialized_ = false;
    bool running_ = false;
    bool batch_ = false;
    bool shown_once_ = false;
    std::int64_t window_start_ = 0;
    std::int64_t window_count_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t skipped_ = 0;
    float frame_rate_ = 0;
    TClock clock_;
};

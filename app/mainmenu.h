#pragma once
// The main window's menu bar and shortcuts, the documents dropped on any of the program's
// windows, and the recent documents: everything here calls the main window's own handlers,
// so a menu item does exactly what its button does.

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class TFormMainDemo;

class TMainMenu : public QObject {
    Q_OBJECT
public:
    // Puts the menu bar at the top of the window (the window grows by its height) and
    // watches every window of the application for dropped documents.
    explicit TMainMenu(TFormMainDemo& window);

    QMenuBar* Bar() const { return bar_; }
    // The action of a menu item by its object name ("actionOpen", ...), for tests.
    QAction* Action(const QString& name) const;
    // The texts of the shortcuts, as Help > Keyboard shortcuts lists them.
    static QString ShortcutList();
    static QString AboutText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* Add(QMenu* menu, const QString& name, const QString& text, const QKeySequence& key,
                 void (TMainMenu::*handler)());
    void Open();
    void OpenFromServer();
    void SaveDecisions();
    void Render();
    void Export();
    void Quit();
    void StartStop();
    void Reset();
    void ToggleInputs();
    void ToggleOutput();
    void Sliders();
    void ToggleTimeline();
    void FullScreen();
    void Readme();
    void Shortcuts();
    void About();
    void FillRecent();

    TFormMainDemo& window_;
    QMenuBar* bar_ = nullptr;
    QMenu* recent_ = nullptr;
};

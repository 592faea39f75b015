#pragma once
// The application object of the desktop program and its default error display: an exception
// that escapes a window handler is shown in a message box (titled with the application's
// title) with its message, the rule engine's errors with the engine's text, and the program
// goes on.

#include <exception>
#include <string>

#include <QApplication>

class TApplication : public QApplication {
public:
    // Sets the application title "Montavo" and shows the units' messages in message boxes.
    TApplication(int& argc, char** argv);
    // Delivers the event; an exception that escapes its handler is shown instead of ending
    // the program.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The default error display: a message box with the exception's message (an exception of
// unknown kind shows an empty message).
void ShowException(std::exception_ptr error);
// Shows platform::ShowMessage texts in message boxes from now on.
void InstallMessageBoxes();
// A run nobody watches ("-input"): from now on messages go to standard error, and an error
// ShowException sees ends the program's loop with status 1 instead of waiting on a box.
void SetBatchRun();

// Runs a handler; what escapes it goes to ShowException.
template <class F>
void Guarded(F&& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

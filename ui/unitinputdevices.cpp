/*
 * Lets the user order and tick the devices of a priority table. Showing the dialog fills the list
 * from the table, the buttons then edit only the list, and closing with OK writes the order back
 * as slot numbers. The row order and the check marks are therefore the whole editing state, and
 * Cancel needs no undo. Each row carries its device's Kind, which links it to the table again on
 * closing.
 */
#include "ui/unitinputdevices.h"

#include <algorithm>
#include <utility>

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFormInputDevices::TFormInputDevices(QWidget* owner) : TFormInputDevices(owner, TDeviceTable{}) {}

TFormInputDevices::TFormInputDevices(QWidget* owner, TDeviceTable table)
    : QDialog(owner), table_(std::move(table))
{
    setObjectName(QStringLiteral("FormInputDevices"));
    setWindowTitle(QStringLiteral("Input devices"));

    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    Button1 = new QPushButton(QStringLiteral("Up"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Down"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    BitBtnOK = new QPushButton(QStringLiteral("OK"), this);
    BitBtnOK->setObjectName(QStringLiteral("BitBtnOK"));
    BitBtnOK->setDefault(true);
    BitBtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));

    auto* side = new QVBoxLayout;
    side->addWidget(Button1);
    side->addWidget(Button2);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(CheckListBox1, 1);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(BitBtnOK);
    bottom->addWidget(BitBtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    connect(Button1, &QPushButton::clicked, this, &TFormInputDevices::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TFormInputDevices::Button2Click);
    connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(360, 220);
}

TFormInputDevices::~TFormInputDevices() = default;

void TFormInputDevices::showEvent(QShowEvent* event)
{
    // Filled before the base class handles the event. The list is rebuilt from the table on each
    // show, so changes dropped by Cancel don't come back.
    FormShow();
    QDialog::showEvent(event);
}

// QDialog's accept and reject both end here, which makes it the one place to save from, whichever
// way the dialog is finished.
void TFormInputDevices::done(int result)
{
    FormClose(result);
    QDialog::done(result);
}

void TFormInputDevices::FormShow()
{
    CheckListBox1->clear();
    struct TLine {
        TAVFileDevice device;
        int position;
    };
    std::vector<TLine> lines;
    for (const TAVFileDevice& device : table_.List())
        lines.push_back({device, table_.GetPriority(device.Kind)});
    // Stable, so devices in no slot keep the list's order.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TLine& a, const TLine& b) { return a.position < b.position; });
    auto add = [this](const TLine& line, bool checked) {
        auto* item = new QListWidgetItem(QString::fromStdString(line.device.Description), CheckListBox1);
        item->setData(Qt::UserRole, line.device.Kind);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    };
    // Two passes are needed because a device in no slot has a negative position and so sorts
    // first. Positions -1, 0, 1 are listed as 0, 1, -1, with only the last one unchecked.
    for (const TLine& line : lines)
        if (line.position >= 0)
            add(line, true);
    for (const TLine& line : lines)
        if (line.position < 0)
            add(line, false);
    // Every line whole, with its check box, and no scroll bar for a handful of lines.
    const int frame = 2 * CheckListBox1->frameWidth();
    // Leaves room for at least three rows, even when there are fewer devices.
    CheckListBox1->setMinimumSize(CheckListBox1->sizeHintForColumn(0) + frame + 8,
                                  CheckListBox1->sizeHintForRow(0) * std::max(CheckListBox1->count(), 3) + frame);
    // Only ever grows the window, so a larger size chosen by the user is kept.
    resize(size().expandedTo(sizeHint()));
}

// Swaps the contents of two rows and leaves the items in place. Text, Kind and check mark must
// move together, or a row would name one device and save another. Both rows must exist, which the
// two button handlers check first.
void TFormInputDevices::ExchangeLines(int first, int second)
{
    QListWidgetItem* a = CheckListBox1->item(first);
    QListWidgetItem* b = CheckListBox1->item(second);
    const QString text = a->text();
    const QVariant kind = a->data(Qt::UserRole);
    const Qt::CheckState check = a->checkState();
    a->setText(b->text());
    a->setData(Qt::UserRole, b->data(Qt::UserRole));
    a->setCheckState(b->checkState());
    b->setText(text);
    b->setData(Qt::UserRole, kind);
    b->setCheckState(check);
}

void TFormInputDevices::Button1Click()
{
    const int index = CheckListBox1->currentRow();
    // The current row is -1 when nothing is selected, so this test rules out that case as well as
    // the top row.
    if (index >= 1) {
        ExchangeLines(index, index - 1);
        // The selection follows the moved device, so repeated clicks carry it further up.
        CheckListBox1->setCurrentRow(index - 1);
    }
}

void TFormInputDevices::Button2Click()
{
    const int index = CheckListBox1->currentRow();
    if (index >= 0 && index < CheckListBox1->count() - 1) {
        ExchangeLines(index, index + 1);
        CheckListBox1->setCurrentRow(index + 1);
    }
}

void TFormInputDevices::FormClose(int result)
{
    if (result != QDialog::Accepted)
        return;
    // Only checked rows use up a slot, so the numbers have no gaps: checked, unchecked, checked is
    // saved as 0, -1, 1.
    int slot = 0;
    for (int i = 0; i < CheckListBox1->count(); i++) {
        QListWidgetItem* item = CheckListBox1->item(i);
        const int kind = item->data(Qt::UserRole).toInt();
        if (item->checkState() == Qt::Checked)
            table_.SetPriority(kind, slot++);
        else
            table_.SetPriority(kind, -1);
    }
}

#include "Unit1.h"
#include "ui_Unit1.h"

#include <algorithm>
#include <string>

#include "Unit2.h"
#include "app/Application.h"
#include "controls/DBEdit.h"
#include "controls/DBNavigator.h"
#include "controls/ImageBox.h"
#include "data/DataSet.h"

TFKaryawan* FKaryawan = nullptr;

namespace {

// True when `text` sorts after `threshold` compared as unsigned bytes, a
// prefix sorting first.
bool sortsAfter(const std::string& text, const std::string& threshold)
{
    return std::lexicographical_compare(threshold.begin(), threshold.end(), text.begin(), text.end(),
                                        [](char a, char b) {
                                            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
                                        });
}

} // namespace

TFKaryawan::TFKaryawan(QWidget* parent)
    : kar::Form(parent), ui(std::make_unique<Ui::TFKaryawan>())
{
    ui->setupUi(this);
    FKaryawan = this;

    fitLabels({ui->Label1, ui->Label2, ui->Label3, ui->Label4});

    // The definition's position is the outer frame's top-left corner.
    move(147, 115);

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(1000);
    Timer1.setOnTimer([this] { Timer1Timer(&Timer1); });

    connect(ui->Button1, &QPushButton::clicked, this,
            [this] { kar::runGuarded([this] { Button1Click(ui->Button1); }); });

    // First in tab order; takes the focus when the window first activates.
    ui->DBsn->setFocus();
}

TFKaryawan::~TFKaryawan()
{
    Timer1.setEnabled(false);
    if (FKaryawan == this)
        FKaryawan = nullptr;
}

void TFKaryawan::Button1Click(QObject* /*Sender*/)
{
    FInputKaryawan->showAndRaise();
}

void TFKaryawan::Timer1Timer(QObject* /*Sender*/)
{
    // Ticks keep coming through the nested loop of an open error box. A
    // photo that keeps failing would stack one report on another, so while
    // any error box is open a tick does nothing at all; following resumes
    // with the first tick after the box is closed.
    if (kar::Application* app = kar::Application::instance(); app && app->errorBoxOpen())
        return;

    // What the box shows now: the row's number or what is typed so far.
    const std::string shown = ui->DBsn->text().toStdString();
    if (!sortsAfter(shown, "0")) {
        Timer1.setEnabled(false);
        return;
    }
    Timer1.setEnabled(true);
    ui->Image1->setVisible(true);
    const std::string path = FInputKaryawan->tbkaryawan.field(4).asString();
    // Stat'ed, read, decoded and rendered off this thread; an unchanged file
    // costs a stat. An unknown extension is thrown here, the rest reported
    // when the worker is done.
    ui->Image1->loadFromFileAsync(path);
}

bool TFKaryawan::canClose()
{
    // A refusal propagates: the guard shows it, the window stays open.
    if (FInputKaryawan)
        FInputKaryawan->tbkaryawan.checkBrowseMode();
    return true;
}

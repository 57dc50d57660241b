#include "Unit2.h"
#include "ui_Unit2.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "OfficePhotos.h"
#include "Unit1.h"
#include "app/Application.h"
#include "base/Error.h"
#include "controls/ImageBox.h"
#include "data/PhotoStore.h"
#include "data/Reopen.h"

TFInputKaryawan* FInputKaryawan = nullptr;

namespace {

const char* const kConnectionString =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\\Karyawan\\Database\\Karyawan.mdb;"
    "Persist Security Info=False";

const char* const kInsertEmployee =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

} // namespace

const char* TFInputKaryawan::storeConnectionString()
{
    return kConnectionString;
}

TFInputKaryawan::TFInputKaryawan(QWidget* parent)
    : kar::Form(parent), ui(std::make_unique<Ui::TFInputKaryawan>())
{
    ui->setupUi(this);
    FInputKaryawan = this;

    fitLabels({ui->Label1, ui->Label2, ui->Label3, ui->Label4});
    // Qt's edit boxes cut what is typed or pasted at 32767 characters; the
    // texts go to the database as they stand, so they are not cut.
    for (QLineEdit* edit : {ui->Edit1, ui->Edit2, ui->Edit3, ui->ComboBox1->lineEdit()})
        edit->setMaxLength(std::numeric_limits<int>::max());

    // The definition's position is the outer frame's top-left corner.
    move(401, 189);

    // uic adds the items after the properties, which selects the first one;
    // the definition has none selected and its own starting text. No inline
    // completion either: what is typed is what is stored.
    ui->ComboBox1->setCompleter(nullptr);
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox1->setEditText(QStringLiteral("ComboBox1"));
    // Read by its caption, as the edit boxes are (through their labels'
    // buddies): Qt would name an editable combo box, and its edit part
    // nothing at all, after the text typed in it.
    ui->ComboBox1->setAccessibleName(ui->Label3->text());
    ui->ComboBox1->lineEdit()->setAccessibleName(ui->Label3->text());

    data.setConnectionString(kConnectionString);
    tbkaryawan.setConnection(&data);
    tbkaryawan.setTableName(storeTable());
    ADODataSet1.setConnection(&data);
    ADOCommand1.setConnection(&data);
    dskar.setDataSet(&tbkaryawan);

    auto handler = [this](QPushButton* button, void (TFInputKaryawan::*click)(QObject*)) {
        connect(button, &QPushButton::clicked, this, [this, button, click] {
            kar::runGuarded([this, button, click] { (this->*click)(button); });
        });
    };
    handler(ui->Btsave, &TFInputKaryawan::BtsaveClick);
    handler(ui->Btbatal, &TFInputKaryawan::BtbatalClick);
    handler(ui->btload, &TFInputKaryawan::btloadClick);

    // First in tab order (the panel takes no focus): it has the focus when
    // the window is first shown; later showings return to the last one.
    ui->Btsave->setFocus();

    loadStore();
}

TFInputKaryawan::~TFInputKaryawan()
{
    tbkaryawan.close();
    data.close();
    if (FInputKaryawan == this)
        FInputKaryawan = nullptr;
}

kar::DataSource* TFInputKaryawan::findDataSource(const QString& name)
{
    return name == QLatin1String("dskar") ? &dskar : nullptr;
}

// Components open in the order of the window definition; each failure is
// reported on its own and loading goes on, so a missing database gives two
// boxes (connection, then table) and the program runs with the table closed.
//
// The table shows its first row at once; the rest of its snapshot is read,
// from the browser's first paint on, in slices of about a frame between the
// events of the loop, so the window paints and answers while a large
// register is still coming in. Whatever needs more rows before then reads
// them itself.
void TFInputKaryawan::loadStore()
{
    kar::runGuarded([this] { data.setConnected(true); });
    kar::runGuarded([this] { tbkaryawan.openFirstRowFirst(); });
    followOfficePhotos(data);
    if (!tbkaryawan.readingRows())
        return;
    auto* reader = new QTimer(this);
    reader->setInterval(0);
    connect(reader, &QTimer::timeout, this, [this, reader] {
        kar::runGuarded([this] { tbkaryawan.readMoreRows(std::chrono::milliseconds(8)); });
        if (!tbkaryawan.readingRows()) {
            reader->stop();
            reader->deleteLater();
        }
    });
    // Not before the browser's first frame is out: that is what the user waits for.
    kar::afterFirstPaint(reader, [reader] { reader->start(); });
}

void TFInputKaryawan::btloadClick(QObject* /*Sender*/)
{
    if (!OpenPictureDialog1.execute())
        return;
    ui->Image1->setVisible(true);
    ui->Image1->loadFromFile(OpenPictureDialog1.fileName().toStdString());
}

void TFInputKaryawan::BtbatalClick(QObject* /*Sender*/)
{
    ui->Edit1->setText(QString());
    ui->Edit2->setText(QString());
    ui->Edit3->setText(QString());
    hide();
    FKaryawan->showAndRaise();
}

void TFInputKaryawan::BtsaveClick(QObject* /*Sender*/)
{
    // A change or a new row typed into the browser is written first, as
    // leaving the row would, instead of being dropped when the table closes
    // below; a refusal stops the save before anything has changed.
    tbkaryawan.checkBrowseMode();

    FKaryawan->Timer1.setEnabled(true);                                  // 1
    const std::string foto = OpenPictureDialog1.fileName().toStdString(); // 2
    kar::reopenBeforeSave(data, tbkaryawan);  // a table left closed by an earlier failure
    tbkaryawan.edit();                        // 3 (discarded at 6)
    data.setConnected(false);                 // 4
    ADODataSet1.setActive(false);             // 5
    tbkaryawan.setActive(false);              // 6
    data.setConnected(true);                  // 7

    const std::string sn = ui->Edit1->text().toStdString(); // 8
    const std::string nama = ui->Edit2->text().toStdString();
    const std::string jeniskelamin = ui->ComboBox1->currentText().toStdString();
    const std::string tempatlahir = ui->Edit3->text().toStdString();

    // On a server the photo file's bytes go with the row, in its transaction.
    std::optional<std::string> photoNote;
    kar::writeKeepingTableOpen(data, tbkaryawan, [&] { // 9
        photoNote = kar::insertWithPhoto(data, foto, [&] {
            ADOCommand1.setCommandText(kInsertEmployee);
            ADOCommand1.execute({sn, nama, jeniskelamin, tempatlahir, foto});
        });
    });
    const std::optional<kar::Error> notReopened = kar::reopenAfterInsert(data, tbkaryawan); // 10
    followOfficePhotos(data);

    ui->Edit1->setText(QString()); // 11
    ui->Edit2->setText(QString());
    ui->Edit3->setText(QString());
    hide();                        // 12
    FKaryawan->showAndRaise();     // 13

    // The employee is saved either way; say so when the list stays closed.
    if (notReopened && photoNote) {
        std::string text = notReopened->message();
        if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
            text += '.';
        throw kar::Error(notReopened->kind(), text + "\n" + *photoNote);
    }
    if (notReopened)
        throw *notReopened;
    if (photoNote)
        throw kar::Error(kar::kStoreError, *photoNote);
}

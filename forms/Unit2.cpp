#include "Unit2.h"
#include "ui_Unit2.h"

#include "app/Application.h"

TFInputKaryawan* FInputKaryawan = nullptr;

namespace {
const char* const kConnectionString =
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\\Karyawan\\Database\\Karyawan.mdb;"
    "Persist Security Info=False";
}

TFInputKaryawan::TFInputKaryawan(QWidget* parent)
    : kar::Form(parent), ui(std::make_unique<Ui::TFInputKaryawan>())
{
    ui->setupUi(this);
    FInputKaryawan = this;

    data.setConnectionString(kConnectionString);
    tbkaryawan.setConnection(&data);
    tbkaryawan.setTableName("tbkaryawan");
    ADODataSet1.setConnection(&data);
    ADOCommand1.setConnection(&data);
    dskar.setDataSet(&tbkaryawan);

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
void TFInputKaryawan::loadStore()
{
    auto* app = kar::Application::instance();
    app->guard([this] { data.setConnected(true); });
    app->guard([this] { tbkaryawan.setActive(true); });
}

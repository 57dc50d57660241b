// The error box's cost with a long text, beside floors measured in the same
// run: from asking for the box to its closing (shown, laid out, painted once,
// closed by Enter), as the user-interface thread pays it.
//
// - floor: the same box with a short message ("Table not found.");
// - long text: a message holding a 64 KB photo path, and one of 400 lines;
// - label (before): a plain message box laying the same text out in its
//   label, as every box did before long texts were given a scrolling field.
// Target: a long text costs about a frame (16 ms) more than the floor.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "app/Application.h"

namespace {

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Median CPU milliseconds of `runs` calls of `show`, each closing its box
// by Enter once the box is up and has been painted.
double median(const std::function<void()>& show, int runs = 7)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                box->repaint();
                QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            }
        });
        const double start = cpuMs();
        show();
        ms.push_back(cpuMs() - start);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    kar::Application app;
    app.setTitle("Tasveri_mivok");

    const std::string path = "/home/clerk/" + std::string(65536, 'a') + ".jpg";
    std::string lines;
    for (int i = 0; i < 400; ++i)
        lines += "Row " + std::to_string(i) + " refused\n";
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"64 KB photo path", "Cannot open \"" + path + "\": No such file or directory"},
        {"400 lines", lines},
    };

    // Warm up fonts and the platform once.
    median([&] { app.showError(std::string("Table not found")); }, 1);
    const double floor = median([&] { app.showError(std::string("Table not found")); });
    std::printf("| text | floor ms | error box ms | vs floor | label (before) ms |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const auto& [name, text] : texts) {
        const double ours = median([&] { app.showError(text); });
        const auto plainBox = [&] {
            QMessageBox box(QMessageBox::Critical, "Tasveri_mivok", QString::fromStdString(text), QMessageBox::Ok);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        };
        const double label = median(plainBox, 3);
        std::printf("| %s | %.1f | %.1f | +%.1f | %.1f |\n", name, floor, ours, ours - floor, label);
    }
    return 0;
}

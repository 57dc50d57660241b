// What the decoders' fuzz targets share: a quiet offscreen GUI for the
// players that draw text, and decoding the input and drawing what loads.
// Header-only: each target is built from its one source file.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>

#include "base/Error.h"
#include "base/Platform.h"
#include "graphics/Decoders.h"

namespace fuzzsupport {

// Qt's warnings about odd geometry would flood the log and slow the run.
inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Silences Qt and creates an offscreen QGuiApplication named `name` that lives
// until the process ends (drawing text needs its fonts). Call once, from
// LLVMFuzzerInitialize.
inline void startQuietGui(const char* name)
{
    qInstallMessageHandler(quiet);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static std::string program(name); // Qt may keep and edit argv
    static int argc = 1;
    static char* argv[] = {program.data(), nullptr};
    static QGuiApplication app(argc, argv);
}

// The first text a process draws in a face, a style or a script loads font
// files and searches for fallbacks, which under the sanitizers takes longer
// than a whole draw may (a real build pays well under a millisecond): done
// once here for the faces, styles and scripts inputs reach, so that it is
// not a finding.
inline void warmUpFonts()
{
    (void)QFontDatabase::families();
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QString sample = QStringLiteral("Ag\u0394\u0416\u05D0\u0627\u0E01\u4E2D\u3042\uAC00\u2665\uF041");
    for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Symbol", "Wingdings", "Arial"}) {
        for (int style = 0; style < 4; ++style) {
            QFont font{QString::fromLatin1(family)};
            font.setPixelSize(12);
            font.setBold(style & 1);
            font.setItalic(style & 2);
            painter.setFont(font);
            painter.drawText(0, 12, sample);
        }
    }
}

// Qt trims its font caches from timers; without an event loop they would
// grow. Once per input: every 256th call runs the pending events.
inline void pumpEventsNowAndThen()
{
    static unsigned runs = 0;
    if (++runs % 256 == 0)
        QCoreApplication::processEvents();
}

using Decoder = std::unique_ptr<kar::Graphic> (*)(kar::Bytes);

// The photo boxes of the two windows: what a real draw costs shows only at
// their size, not in a tiny canvas.
inline constexpr QSize kBrowserBox{89, 121};
inline constexpr QSize kEntryBox{95, 121};

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAR_FUZZ_SANITIZED 1
#endif
#endif

// A draw that costs more than this (milliseconds; KAR_FUZZ_DRAW_BUDGET_MS
// overrides it) is a finding: the input is reported and the process aborts
// so that libFuzzer keeps it. The budget is 100 ms as shipped; the
// sanitizers make some draws two to three times slower, so a sanitized
// build only catches what is far over it, and the timing-only build
// (KARYAWAN_FUZZ_SANITIZERS=OFF) holds every input to 100 ms.
inline long drawBudgetMs()
{
    static const long budget = [] {
        const char* v = std::getenv("KAR_FUZZ_DRAW_BUDGET_MS");
        const long n = v ? std::strtol(v, nullptr, 10) : 0;
#ifdef KAR_FUZZ_SANITIZED
        constexpr long kDefault = 300;
#else
        constexpr long kDefault = 100;
#endif
        return n > 0 ? n : kDefault;
    }();
    return budget;
}

// Runs `draw` and aborts when it takes longer than the budget. A first draw
// may pay once for the whole process (font files loaded, fallback fonts
// searched, caches filled), so an input over the budget is drawn again and is
// a finding only when the second draw, which `draw` must make from scratch,
// costs as much.
template <typename Fn>
void withinBudget(const char* what, Fn&& draw)
{
    for (int attempt = 0;; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (ms <= drawBudgetMs())
            return;
        if (attempt == 1) {
            std::fprintf(stderr, "==%s took %lld ms twice (budget %ld ms)\n", what, static_cast<long long>(ms),
                         drawBudgetMs());
            std::abort();
        }
    }
}

// Decodes the input with `decode` and, when it loads, asks its size and draws
// it onto a white canvas of `canvasSize`: first over the whole canvas, then
// into each of `moreBoxes`; then renders it at the real box sizes of the
// windows, each render held to the draw budget. kar::Error, the expected
// outcome of most inputs, is swallowed; anything else reaches libFuzzer. With
// a GUI running (see startQuietGui) its events are pumped now and then.
inline void decodeAndDraw(Decoder decode, const uint8_t* data, size_t size, QSize canvasSize,
                          std::initializer_list<QRect> moreBoxes = {})
{
    for (QSize box : {kBrowserBox, kEntryBox}) {
        try {
            withinBudget("loading and rendering at the real box size", [&] {
                auto graphic = decode(kar::Bytes(data, data + size));
                (void)graphic->render(box);
            });
        } catch (const kar::Error&) {
        }
    }
    try {
        auto graphic = decode(kar::Bytes(data, data + size));
        (void)graphic->size();
        QImage canvas(canvasSize, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        graphic->draw(painter, canvas.rect());
        for (const QRect& box : moreBoxes)
            graphic->draw(painter, box);
    } catch (const kar::Error&) {
    }
    if (QCoreApplication::instance())
        pumpEventsNowAndThen();
}

// Loads the input from memory with `decode` and from an anonymous open file
// with `decodeFile` (which takes the descriptor over), renders both at the
// browser's box, and aborts when the pictures or the errors differ.
inline void compareWithTheFile(std::unique_ptr<kar::Graphic> (*decode)(kar::Bytes),
                               std::unique_ptr<kar::Graphic> (*decodeFile)(std::shared_ptr<kar::HeldFile>, std::uint64_t),
                               const uint8_t* data,
                               size_t size)
{
    const int fd = ::memfd_create("fuzz_input", MFD_CLOEXEC);
    if (fd < 0)
        return;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        done += static_cast<size_t>(n);
    }
    struct Outcome {
        QImage image;
        std::string error;
    };
    const auto renderOf = [](const auto& load) {
        Outcome o;
        try {
            o.image = load()->render(kBrowserBox);
        } catch (const kar::Error& e) {
            o.error = e.message();
        }
        return o;
    };
    const Outcome memory = renderOf([&] { return decode(kar::Bytes(data, data + size)); });
    const Outcome file = renderOf([&] { return decodeFile(std::make_shared<kar::HeldFile>(fd, "fuzz_input"), size); });
    if (memory.error != file.error || !(memory.image == file.image)) {
        std::fprintf(stderr, "==read from its file differs from its bytes (\"%s\" against \"%s\")\n",
                     file.error.c_str(), memory.error.c_str());
        std::abort();
    }
}

} // namespace fuzzsupport

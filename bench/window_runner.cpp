// Runs one repair in the real window, the way a user does (name the file,
// press the repair button), and reports how long the click handler took and
// how live the window stayed: how long an event had to wait to be handled
// (a 1 ms timer stands in for the user's clicks and the window's repaints),
// how often the repair called the window's event pump, and, when asked, how
// soon the stop button took effect.
//
//   tolvane_bench_window FILE [--stop-after-ms N]
//
// Prints one line of name=value pairs. Meant to run with
// QT_QPA_PLATFORM=offscreen; the repair's "~temp.idx" goes to the current
// directory, as in the window.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/unit1.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The window with a counter on the repair's calls to its event pump (the
// window itself decides whether a call processes events). Only a counter: a
// clock read per call would cost the window time it does not spend itself.
// Everything else is the window's own.
class MeasuredForm : public tolvane::app::TForm1 {
public:
    void pumpEvents() override {
        ++pumps;
        TForm1::pumpEvents();
    }

    std::uint64_t pumps = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [--stop-after-ms N]\n", argv[0]);
        return 2;
    }
    int stopAfterMs = -1;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--stop-after-ms") == 0) stopAfterMs = std::atoi(argv[i + 1]);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    MeasuredForm form;
    form.show();
    QApplication::processEvents();

    // Typing the name runs the inspection, which enables the repair button
    // and gives the repair the video stream's scale and rate.
    form.fname->setText(QString::fromLocal8Bit(argv[1]));
    if (!form.rebuild->isEnabled()) {
        std::printf("error=inspection-did-not-enable-repair format=%s\n",
                    form.Label2->text().toUtf8().constData());
        return 1;
    }

    // The probe: a timer that is due every millisecond. Its ticks can only
    // run while the repair pumps events, so the longest time between two
    // ticks is the longest any event waited. The wait after the last tick
    // holds the write-back, which processes no events; it is kept apart.
    Clock::time_point lastTick;
    Clock::duration eventGap{};
    std::uint64_t ticks = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        eventGap = std::max(eventGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });

    Clock::time_point stopDue{};
    Clock::time_point stopClicked{};
    if (stopAfterMs >= 0) {
        QTimer::singleShot(stopAfterMs, Qt::PreciseTimer, &form, [&] {
            stopClicked = Clock::now();
            form.stopbutton->click();
        });
    }

    const QStringList before = form.FlatMemo1->lines();
    probe.start();
    const auto clickStart = Clock::now();
    lastTick = clickStart;
    stopDue = clickStart + std::chrono::milliseconds(std::max(stopAfterMs, 0));
    form.rebuildClick();
    const auto end = Clock::now();
    probe.stop();
    const Clock::duration finalWait = end - lastTick;

    const QStringList lines = form.FlatMemo1->lines();
    const QString last = lines.isEmpty() ? QString() : lines.back();
    std::printf("repair_s=%.6f event_gap_ms=%.3f final_wait_ms=%.3f ticks=%llu pumps=%llu log_lines=%lld "
                "last_line=%s",
                std::chrono::duration<double>(end - clickStart).count(), ms(eventGap), ms(finalWait),
                static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(form.pumps),
                static_cast<long long>(lines.size() - before.size()), last.toUtf8().constData());
    if (stopAfterMs >= 0) {
        if (stopClicked == Clock::time_point{}) {
            std::printf(" stop=not-clicked");
        } else {
            // From the moment the user could have clicked (the timer fell
            // due) to the moment the click handler gave control back.
            std::printf(" stop_click_delay_ms=%.3f stop_latency_ms=%.3f", ms(stopClicked - stopDue),
                        ms(end - stopDue));
        }
    }
    std::printf("\n");
    return 0;
}

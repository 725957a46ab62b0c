#pragma once
// The end of the configurator's program.
#include <functional>
#include <memory>

#include <QObject>

class TDM;
class TMarvaneMain;
namespace platform {
class PointerSettings;
}  // namespace platform

// Ends what the configurator's program made, at the end of its event loop:
// the window, then every desktop-settings worker (`waitForWorkers`, which
// is TuiThread::WaitForAll), then the data module and the pointer settings.
void EndConfigurator(std::unique_ptr<TMarvaneMain>& window, std::unique_ptr<TDM>& dm,
                     std::unique_ptr<platform::PointerSettings>& pointer,
                     const std::function<void()>& waitForWorkers);

// The end signals (SIGTERM, SIGINT, SIGHUP) become the window's RequestEnd,
// so that a device sequence that runs goes to its end before the program
// does. `signalFd` is platform::watchEndSignals()'s pipe; the result watches
// it on this thread's event loop (null for a negative fd: the signals then
// keep their default action). Keep it while the window lives.
std::unique_ptr<QObject> EndOnSignals(TMarvaneMain& window, int signalFd);

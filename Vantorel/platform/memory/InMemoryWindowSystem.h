#pragma once

#include <map>
#include <vector>

#include "platform/WindowSystemBackend.h"

// A window system with no desktop behind it: the offscreen platform the tests run on (its
// windows are images of this process), and any other platform without a desktop of its own. It
// does what its capabilities say and keeps what it is told, for tests to set and read: an
// active window, the windows asked to activate (managed ones apart), those kept off the task
// bar, key texts, whether windows are composited.
class InMemoryWindowSystem : public WindowSystemBackend {
public:
    // The offscreen platform's: windows are images of this process, nothing shows them.
    static Capabilities offscreenCapabilities();

    explicit InMemoryWindowSystem(Capabilities capabilities = offscreenCapabilities());

    Capabilities capabilities() const override { return m_capabilities; }
    std::optional<ActiveWindow::Window> activeWindow() override { return m_activeWindow; }
    void activateWindow(std::uint32_t id) override { m_activated.push_back(id); }
    void setOnAllDesktops(QWidget*) override { }
    void setSticky(QWidget*) override { }
    void activateManagedWindow(QWidget* window) override { m_activatedManaged.push_back(window); }
    void keepOffTaskbar(QWidget* window) override { m_keptOffTaskbar.push_back(window); }
    void focusUnmanagedWindow(QWidget*) override { }
    QStringList keyTexts(std::uint16_t keyCode) override;
    bool compositorActive() override { return m_compositorActive; }
    // None unless a test sets one.
    std::function<void()> serverRoundTrip() override { return m_serverRoundTrip; }

    void setActiveWindow(std::optional<ActiveWindow::Window> window) { m_activeWindow = window; }
    const std::vector<std::uint32_t>& activatedWindows() const { return m_activated; }
    const std::vector<QWidget*>& activatedManagedWindows() const { return m_activatedManaged; }
    const std::vector<QWidget*>& windowsKeptOffTaskbar() const { return m_keptOffTaskbar; }
    void setKeyTexts(std::uint16_t keyCode, QStringList texts) { m_keyTexts[keyCode] = std::move(texts); }
    void setCompositorActive(bool active) { m_compositorActive = active; }
    void setServerRoundTrip(std::function<void()> roundTrip) { m_serverRoundTrip = std::move(roundTrip); }

private:
    Capabilities m_capabilities;
    std::optional<ActiveWindow::Window> m_activeWindow;
    std::vector<std::uint32_t> m_activated;
    std::vector<QWidget*> m_activatedManaged;
    std::vector<QWidget*> m_keptOffTaskbar;
    std::map<std::uint16_t, QStringList> m_keyTexts;
    bool m_compositorActive = true;
    std::function<void()> m_serverRoundTrip;
};

// The generic window's message table, its window class and the title-bar theme.

#include "fake_engine.h"
#include "title_bar_theme.h"
#include "win32_window.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Test double that counts onDestroy calls, so tests can check that the hook ran exactly once.
class ProbeWindow final : public Win32Window {
public:
    using Win32Window::Win32Window;
    // Destroys the window while the object is still a ProbeWindow. Once the base destructor runs,
    // a virtual onDestroy call would no longer reach the override below.
    ~ProbeWindow() override { destroy(); }
    int destroyHooks = 0;

protected:
    void onDestroy() override { ++destroyHooks; }
};

RECT windowRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

bool sameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class Win32WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<ProbeWindow>(engine);
        ASSERT_TRUE(window->create(L"Probe", {10, 10}, {400, 300}));
        // The child starts at 10 by 10, so matching the client area later has to come from the
        // window resizing it.
        child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, window->handle(), nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        window->setChildContent(child);
    }

    void TearDown() override
    {
        window.reset();
        // Runs after the window is gone, because a WM_QUIT sits in the thread's queue and would
        // otherwise outlive this fixture and reach the next test.
        takeQuitMessage();
    }

    RECT childInClient() const
    {
        RECT rect = windowRect(child);
        // Converts screen to client coordinates by treating the RECT as two POINTs, left/top and
        // right/bottom, which makes it comparable with clientArea().
        MapWindowPoints(HWND_DESKTOP, window->handle(), reinterpret_cast<POINT *>(&rect), 2);
        return rect;
    }

    FakeEngineRuntime engine;
    std::unique_ptr<ProbeWindow> window;
    HWND child = nullptr;
};

} // namespace

TEST_F(Win32WindowTest, SizeAndActivateKeepTheChildContentFillingAndFocused)
{
    EXPECT_TRUE(sameRect(childInClient(), window->clientArea()));

    // Knocks the child out of place first, so only the handling of the resize below can make it
    // fill the client area again.
    MoveWindow(child, 5, 5, 20, 20, FALSE);
    SetWindowPos(window->handle(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(sameRect(childInClient(), window->clientArea()));
    // 700 is the outer width and the frame takes part of it, hence a lower bound instead of an
    // exact value.
    EXPECT_GT(window->clientArea().right, 600);

    // Clears the focus so that finding it on the child afterwards proves WM_ACTIVATE put it there.
    SetFocus(nullptr);
    EXPECT_EQ(SendMessageW(window->handle(), WM_ACTIVATE, WA_ACTIVE, 0), 0);
    EXPECT_EQ(GetFocus(), child);
}

TEST_F(Win32WindowTest, DpiChangeMovesToTheSuggestedRectangle)
{
    // Edges, not a size: this is 800 by 600 at (100, 120). The 144 DPI sent with it is 150% of the
    // usual 96.
    RECT suggested{100, 120, 900, 720};
    EXPECT_EQ(SendMessageW(window->handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)),
              0);
    EXPECT_TRUE(sameRect(windowRect(window->handle()), suggested));
    // SetUp never shows the window, and moving it must not reveal it.
    EXPECT_FALSE(IsWindowVisible(window->handle()));
}

TEST_F(Win32WindowTest, ColourisationChangeAppliesTheTitleBarThemeAgain)
{
    ScopedLightThemeSetting dark(0);
    // Created after SetUp has already made the window, so the single call counted below belongs to
    // the message and not to creation.
    RecordedWindowAttributes attributes;

    EXPECT_EQ(SendMessageW(window->handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);

    ASSERT_EQ(attributes.calls().size(), 1u);
    EXPECT_EQ(attributes.calls()[0].attribute, 20u);
    EXPECT_EQ(attributes.calls()[0].value, TRUE);
}

TEST_F(Win32WindowTest, DestroyForgetsTheHandleRunsTheHookAndQuitsOnlyWhenAsked)
{
    for (const bool quitOnClose : {false, true}) {
        SCOPED_TRACE(quitOnClose);
        ProbeWindow probe(engine);
        ASSERT_TRUE(probe.create(L"Probe", {10, 10}, {200, 100}));
        probe.setQuitOnClose(quitOnClose);

        // Bypasses the object's own destroy(), so it can learn of the loss only through the
        // window's messages.
        DestroyWindow(probe.handle());

        EXPECT_EQ(probe.handle(), nullptr);
        EXPECT_EQ(probe.destroyHooks, 1);
        // Taking the message off the queue also keeps it from leaking beyond this pass.
        const auto quit = takeQuitMessage();
        EXPECT_EQ(quit.has_value(), quitOnClose);
        if (quit)
            EXPECT_EQ(*quit, 0u);
    }
}

// Does not use the fixture, whose own window would keep the live count from reaching 0.
TEST(Win32WindowClass, IsUnregisteredWhenTheLastWindowObjectGoesAway)
{
    FakeEngineRuntime engine;
    auto first = std::make_unique<ProbeWindow>(engine);
    auto second = std::make_unique<ProbeWindow>(engine);
    ASSERT_TRUE(first->create(L"One", {10, 10}, {200, 100}));
    ASSERT_TRUE(second->create(L"Two", {20, 20}, {200, 100}));
    EXPECT_EQ(Win32Window::liveWindowCount(), 2);

    // A window closed while another window object remains keeps the class.
    DestroyWindow(first->handle());
    first.reset();
    EXPECT_TRUE(Win32Window::isWindowClassRegistered());

    second.reset();
    EXPECT_EQ(Win32Window::liveWindowCount(), 0);
    EXPECT_FALSE(Win32Window::isWindowClassRegistered());
    // The initialiser fills cbSize, the first member, and zeroes the rest. The query then asks
    // Windows itself instead of relying on the class's own bookkeeping.
    WNDCLASSEXW info{sizeof(info)};
    EXPECT_FALSE(GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::windowClassName(), &info));
}

TEST(TitleBarTheme, FollowsAppsUseLightThemeWhenTheWindowIsCreated)
{
    struct Case {
        std::optional<DWORD> appsUseLightTheme;
        std::optional<BOOL> darkMode;
    };
    // The setting is the inverse of the attribute: 0 gives TRUE, 1 gives FALSE, and an absent
    // value must produce no call at all.
    for (const Case &c : {Case{std::nullopt, std::nullopt}, Case{0, TRUE}, Case{1, FALSE}}) {
        SCOPED_TRACE(c.appsUseLightTheme ? std::to_string(*c.appsUseLightTheme) : "absent");
        // The setting and the recorder must both exist before create(), since the theme is applied
        // during creation.
        ScopedLightThemeSetting setting(c.appsUseLightTheme);
        RecordedWindowAttributes attributes;
        FakeEngineRuntime engine;
        ProbeWindow window(engine);
        ASSERT_TRUE(window.create(L"Theme", {10, 10}, {200, 100}));

        if (!c.darkMode) {
            EXPECT_TRUE(attributes.calls().empty());
            continue;
        }
        ASSERT_EQ(attributes.calls().size(), 1u);
        EXPECT_EQ(attributes.calls()[0].attribute, TitleBarTheme::kImmersiveDarkModeAttribute);
        // The literal pins the constant, so changing its value fails here even though the line
        // above would still pass.
        EXPECT_EQ(attributes.calls()[0].attribute, 20u);
        EXPECT_EQ(attributes.calls()[0].value, *c.darkMode);
    }
}

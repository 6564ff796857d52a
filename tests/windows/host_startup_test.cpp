// Start-up and shut-down of the host program against a fake engine.

#include "command_line.h"
#include "engine_window.h"
#include "fake_engine.h"
#include "host_program.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

// The callbacks keep a reference to `registered`, so that vector must outlive the engine run.
// `name` is copied, but it is a pointer to a string literal and therefore stays valid.
std::vector<NativePlugin> recordingPlugins(std::vector<std::pair<std::string, PluginRegistrar *>> &registered)
{
    std::vector<NativePlugin> plugins;
    for (const char *name : {"directory_picker", "firebase_auth", "firebase_core"})
        plugins.push_back({name, [&registered, name](PluginRegistrar *registrar) {
                               registered.emplace_back(name, registrar);
                           }});
    return plugins;
}

// Asks Windows rather than `Win32Window`, so a class that stays registered shows up even if the
// program's own flag says it is gone.
bool windowClassExists()
{
    WNDCLASSEXW info{sizeof(info)};
    return GetClassInfoExW(GetModuleHandleW(nullptr), Win32Window::windowClassName(), &info);
}

} // namespace

TEST(HostStartup, RunsTheEngineWindowFromCreationToClose)
{
    FakeEngineRuntime engine;
    // 144 DPI is 1.5 times the standard 96, so the expected frame below is 10 * 1.5 = 15, 1280 *
    // 1.5 = 1920 and 720 * 1.5 = 1080.
    engine.dpi = 144;
    std::vector<std::pair<std::string, PluginRegistrar *>> registered;
    std::wstring commandLine = L"\"C:\\Program Files\\Vellumix\\Vellumix.exe\" --verbose \"Grüße aus Köln\" ";
    commandLine += L"bro";
    commandLine += wchar_t(0xD800); // a lone surrogate: not UTF-16
    commandLine += L"ken \"two words\"";

    const int exitCode = HostProgram::run(engine, recordingPlugins(registered), commandLine.c_str());

    EXPECT_EQ(exitCode, 0);
    const FakeEngineLog &log = engine.log;
    EXPECT_TRUE(log.comWasSingleThreadedApartment);

    ASSERT_TRUE(log.project);
    // The program name is dropped. The argument with the lone surrogate becomes an empty string
    // instead of vanishing, so "two words" keeps its position. The literal is split after `\x9F`
    // because the following "e" would otherwise be read as another hex digit.
    EXPECT_EQ(log.project->entrypointArguments,
              (std::vector<std::string>{"--verbose", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "", "two words"}));
    // `rfind` from position 0 can match at the very start alone, which makes this a "starts with"
    // check.
    EXPECT_EQ(log.project->assetsPath.rfind(L"data\\", 0), 0u);
    EXPECT_EQ(log.project->icuDataPath, L"data\\icudtl.dat");

    // (10, 10) and 1280 x 720 logical pixels at 144 DPI, on the monitor nearest to the origin.
    ASSERT_FALSE(log.monitorsAsked.empty());
    EXPECT_EQ(log.monitorsAsked.front(), MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST));
    const RECT &frame = log.windowAtFirstFrame;
    EXPECT_EQ(frame.left, 15);
    EXPECT_EQ(frame.top, 15);
    EXPECT_EQ(frame.right - frame.left, 1920);
    EXPECT_EQ(frame.bottom - frame.top, 1080);
    // The view fills the client area, which is the window less its frame.
    EXPECT_GT(log.viewWidth, 1800);
    EXPECT_LT(log.viewWidth, 1920);
    EXPECT_GT(log.viewHeight, 950);
    EXPECT_LT(log.viewHeight, 1080);

    EXPECT_FALSE(log.visibleBeforeFirstFrame);
    EXPECT_TRUE(log.visibleAfterFirstFrame);
    EXPECT_NE(log.viewParentAtFirstFrame, nullptr);

    EXPECT_EQ(registered, (std::vector<std::pair<std::string, PluginRegistrar *>>{
                              {"directory_picker", engine.registrarFor("directory_picker")},
                              {"firebase_auth", engine.registrarFor("firebase_auth")},
                              {"firebase_core", engine.registrarFor("firebase_core")}}));
    // Comparing the whole list also fixes the order: the callback is set before the redraw that
    // brings the first frame, and the view controller is destroyed last.
    EXPECT_EQ(log.events, (std::vector<std::string>{"create view controller", "set next-frame callback",
                                                    "force redraw", "first frame", "destroy view controller"}));

    EXPECT_EQ(Win32Window::liveWindowCount(), 0);
    EXPECT_FALSE(Win32Window::isWindowClassRegistered());
    EXPECT_FALSE(windowClassExists());
}

TEST(HostStartup, EndsWithOneWhenTheEngineOrItsViewCannotBeCreated)
{
    for (const auto failure : {FakeEngineRuntime::Failure::NoEngine, FakeEngineRuntime::Failure::NoView}) {
        SCOPED_TRACE(static_cast<int>(failure));
        FakeEngineRuntime engine;
        engine.failure = failure;
        std::vector<std::pair<std::string, PluginRegistrar *>> registered;

        EXPECT_EQ(HostProgram::run(engine, recordingPlugins(registered), L"Vellumix.exe"), 1);

        // Plugins get their registrar after the view exists, so a failed start must not have
        // called any of them.
        EXPECT_TRUE(registered.empty());
        EXPECT_EQ(engine.log.events.front(), "create view controller");
        EXPECT_EQ(std::count(engine.log.events.begin(), engine.log.events.end(), "first frame"), 0);
        EXPECT_EQ(Win32Window::liveWindowCount(), 0);
        EXPECT_FALSE(windowClassExists());
        // A WM_QUIT left in this thread's queue would end the next message loop that runs on it,
        // such as that of a later test.
        EXPECT_FALSE(takeQuitMessage());
    }
}

TEST(HostStartup, ViewControllerSeesMessagesFirstAndFontChangesReloadFonts)
{
    FakeEngineRuntime engine;
    // The window has to stay open after its first frame, because this test sends the messages
    // itself instead of running a loop.
    engine.closeAfterFirstFrame = false;
    engine.answeredMessage = WM_SIZE;
    {
        // The inner scope destroys the window before the last check looks for the controller's
        // destruction.
        EngineWindow window(engine, EngineProject::fromDataFolder(L"data"), {});
        ASSERT_TRUE(window.create(L"Vellumix", {10, 10}, {640, 480}));
        // Creating the window may already offer messages to the controller, so the test counts
        // from here.
        const int offeredBefore = engine.log.messagesOffered;

        EXPECT_EQ(SendMessageW(window.handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10)), 42);
        SendMessageW(window.handle(), WM_FONTCHANGE, 0, 0);

        EXPECT_EQ(engine.log.messagesOffered, offeredBefore + 2);
        EXPECT_EQ(engine.log.fontReloads, 1);
        // Answered by the controller: the child content was not moved to the 10 x 10 client area.
        RECT view{};
        GetWindowRect(window.childContent(), &view);
        EXPECT_GT(view.right - view.left, 10);
    }
    EXPECT_EQ(engine.log.events.back(), "destroy view controller");
}

TEST(CommandLine, ConvertsArgumentsToUtf8)
{
    struct Case {
        std::wstring commandLine;
        std::vector<std::string> arguments;
    };
    // A backslash is special before a quote alone, so the unquoted folder keeps its last one,
    // while `\"` inside quotes gives a plain quote. An empty pair of quotes is still an argument.
    const std::vector<Case> cases{
        {L"Vellumix.exe", {}},
        {L"\"C:\\Pro gram\\Vellumix.exe\" a \"b c\" \"\"", {"a", "b c", ""}},
        {L"Vellumix.exe C:\\Ordner\\ \"say \\\"hi\\\"\"", {"C:\\Ordner\\", "say \"hi\""}},
        {L"Vellumix.exe \u00e9t\u00e9 \U0001F600", {"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80"}},
        {std::wstring(L"Vellumix.exe ") + wchar_t(0xDC00) + L" ok", {"", "ok"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(CommandLine::utf8Arguments(c.commandLine.c_str()), c.arguments);
    }
}

TEST(CommandLine, ConvertsOnlyTheFirst32767Units)
{
    // 7233 of the 40000 units are cut off. Each "x" takes one byte in UTF-8, so the expected byte
    // count equals the unit count.
    const std::wstring longArgument(40000, L'x');
    EXPECT_EQ(CommandLine::utf8FromUtf16(longArgument.c_str()), std::string(32767, 'x'));
}

// The About window from its template, and the link it shows: fitted to its text, the
// address as tooltip, its colours and underline, and what happens when opening fails.
#include "AboutDlg.h"
#include "Dialog.h"
#include "LinkLabel.h"
#include "Marshal.h"
#include "Strings.h"
#include "TestSupport.h"
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <functional>

using namespace WindowTest;

namespace {

// The About window, run modally; inspect runs inside its modal loop, then OK is clicked.
class InspectedAbout : public CAboutDlg {
public:
    explicit InspectedAbout(std::function<void(HWND)> inspect) : inspect_(std::move(inspect)) {}

protected:
    BOOL OnInitDialog() override {
        const BOOL result = CAboutDlg::OnInitDialog();
        HWND window = GetSafeHwnd();
        WhenVisible(window, [this, window] {
            inspect_(window);
            Click(window, IDOK);
        });
        return result;
    }

private:
    std::function<void(HWND)> inspect_;
};

TEST(About, ShowsTheProductVersionOfTheProgramAndTheLink) {
    bool inspected = false;
    InspectedAbout* self = nullptr;
    InspectedAbout about([&](HWND window) {
        inspected = true;
        EXPECT_EQ(Text(window), L"Tavrix! Scanner");
        EXPECT_EQ(ItemText(window, IDC_ABOUT_VERSION), L"Tavrix! Scanner Version 1.0.0.0");
        const CLinkLabel& link = self->Link();
        EXPECT_EQ(link.GetText(), L"https://www.tavrix.example/");
        EXPECT_EQ(link.GetURL(), L"https://www.tavrix.example/");
        EXPECT_EQ(link.GetUnderline(), CLinkLabel::kUnderlineAlways);
        EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(window, IDOK)));
        Screenshot(window);
    });
    self = &about;
    WindowTest::ModalBound bound(::GetCurrentThreadId(), 20s, "the About window");
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_TRUE(inspected);
}

// A dialog holding one link on the About window's static.
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dialog_.Create());
        window_ = dialog_.GetSafeHwnd();
        ShowOnTop(window_, POINT{1180, 700});
        ASSERT_TRUE(link_.Attach(window_, IDC_ABOUT_LINK));
        link_.Subclass();
    }
    void TearDown() override { dialog_.DestroyWindow(); }

    // Ink of the link's colour in the control: count, and the lowest row holding it.
    struct Ink {
        int count = 0;
        int lowestRow = -1;
        int widestRun = 0;
    };
    Ink InkOf(COLORREF colour) {
        const Image image = Capture(link_.GetSafeHwnd(), false);
        const std::uint32_t wanted = (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
                                     (static_cast<std::uint32_t>(GetGValue(colour)) << 8) |
                                     GetBValue(colour);
        Ink ink;
        for (int y = 0; y < image.height; ++y) {
            int run = 0;
            for (int x = 0; x < image.width; ++x) {
                if (image.at(x, y) == wanted) {
                    ++ink.count;
                    ink.lowestRow = y;
                    ink.widestRun = std::max(ink.widestRun, ++run);
                } else {
                    run = 0;
                }
            }
        }
        return ink;
    }

    CDialog dialog_{IDD_ABOUTBOX};
    HWND window_ = nullptr;
    CLinkLabel link_;
};

TEST_F(LinkFixture, SettingTheAddressFitsTheSizeAndSetsTheTooltip) {
    const std::wstring text = L"Tavrix on the web";
    link_.SetText(text);
    const RECT before = link_.GetRectInParent();
    link_.SetURL(L"tavrix-test:home");

    HDC dc = ::GetDC(link_.GetSafeHwnd());
    SIZE extent{};
    {
        Tavrix::select_object_guard select(dc, link_.GetFont());
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    }
    ::ReleaseDC(link_.GetSafeHwnd(), dc);
    const RECT after = link_.GetRectInParent();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, extent.cx);
    EXPECT_EQ(after.bottom - after.top, extent.cy);

    ASSERT_NE(link_.GetToolTip(), nullptr);
    wchar_t tip[256] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(link_.GetSafeHwnd());
    tool.lpszText = tip;
    ::SendMessageW(link_.GetToolTip(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(tip, L"tavrix-test:home");
    link_.SetURL(L"tavrix-test:other");
    ::SendMessageW(link_.GetToolTip(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(tip, L"tavrix-test:other");

    // Without automatic sizing the control keeps its size.
    link_.SetAutoSize(false);
    link_.SetText(L"a much longer text than before");
    link_.SetURL(L"tavrix-test:x");
    EXPECT_EQ(link_.GetRectInParent().right, after.right);
}

TEST_F(LinkFixture, ColoursAndUnderlineFollowTheState) {
    EXPECT_EQ(link_.GetLinkColour(), RGB(0, 0, 238));
    EXPECT_EQ(link_.GetVisitedColour(), RGB(85, 26, 139));
    EXPECT_EQ(link_.GetHoverColour(), RGB(255, 0, 0));
    link_.SetText(L"Tavrix on the web");
    link_.SetURL(L"tavrix-test:home");
    link_.SetUnderline(CLinkLabel::kUnderlineNever);
    const Ink plain = InkOf(RGB(0, 0, 238));
    EXPECT_GT(plain.count, 20);
    link_.SetUnderline(CLinkLabel::kUnderlineAlways);
    const Ink underlined = InkOf(RGB(0, 0, 238));
    Screenshot(window_, "underlined");
    // The underline is one long run of the link colour below the letters.
    const RECT client = link_.GetClientRect();
    EXPECT_GT(underlined.widestRun, (client.right - client.left) * 3 / 4);
    EXPECT_LT(plain.widestRun, (client.right - client.left) / 2);

    // The real pointer over the link turns it red.
    const RECT screen = link_.GetWindowRect();
    ::SetCursorPos((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return link_.IsHovering(); }));
    EXPECT_EQ(link_.GetCurrentColour(), RGB(255, 0, 0));
    EXPECT_GT(InkOf(RGB(255, 0, 0)).count, 20);
    Screenshot(window_, "hover");
    // Moved again while waiting: on a loaded display the earlier move's motion can come
    // after this one and put the pointer back over the link.
    ASSERT_TRUE(PumpUntil([&] {
        ::SetCursorPos(2, 2);
        return !link_.IsHovering();
    }));
}

// HKEY_CLASSES_ROOT of this process redirected to a key of the test's own, so that
// what the shell and the ".htm" fallback find is what the test registered.
class OwnClasses {
public:
    OwnClasses() {
        name_ = L"Software\\TavrixTests\\Classes-" + std::to_wstring(::GetCurrentProcessId());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key_, nullptr);
        overridden_ = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, key_) == ERROR_SUCCESS;
    }
    ~OwnClasses() {
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    bool ok() const { return overridden_; }
    void SetDefault(const std::wstring& subkey, const std::wstring& value) {
        Set(subkey, nullptr, value);
    }
    void Set(const std::wstring& subkey, const wchar_t* name, const std::wstring& value) {
        HKEY k = nullptr;
        ::RegCreateKeyExW(key_, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr);
        ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(k);
    }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
    bool overridden_ = false;
};

TEST_F(LinkFixture, WhenNothingOpensTheAddressTheErrorIsShown) {
    OwnClasses classes;
    ASSERT_TRUE(classes.ok());
    link_.SetText(L"Tavrix on the web");
    link_.SetURL(L"tavrix-test:nowhere");
    AutoAnswer answer;
    answer.ScreenshotBoxes("error");
    EXPECT_FALSE(link_.Open());
    const auto seen = answer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, L"Tavrix! Scanner");
    EXPECT_EQ(seen[0].text.rfind(L"Unable to open hyperlink:\n\n", 0), 0u) << seen[0].text.c_str();
    EXPECT_GT(seen[0].text.size(), std::wstring(L"Unable to open hyperlink:\n\n").size());
    EXPECT_EQ(seen[0].text, L"Unable to open hyperlink:\n\n" + link_.GetLastError());
    EXPECT_FALSE(link_.IsVisited());
}

// The command a test registers to open an address: the stand-in browser, which writes
// the address into record.
std::wstring OpenerCommand(const std::wstring& record) {
    const std::wstring opener = TestSupport::ModuleDir() + L"link_opener.exe";
    return L"\"" + opener + L"\" \"" + record + L"\" \"%1\"";
}

TEST_F(LinkFixture, TheShellOpensARegisteredAddress) {
    OwnClasses classes;
    ASSERT_TRUE(classes.ok());
    TestSupport::TempDir folder(L"D:\\", L"link");
    const std::wstring record = folder / L"opened.txt";
    classes.SetDefault(L"tavrix-test", L"URL:Tavrix test");
    classes.Set(L"tavrix-test", L"URL Protocol", L"");
    classes.SetDefault(L"tavrix-test\\shell\\open\\command", OpenerCommand(record));
    link_.SetText(L"Tavrix on the web");
    link_.SetURL(L"tavrix-test:shell");
    EXPECT_TRUE(link_.Open());
    ASSERT_TRUE(PumpUntil([&] {
        return TestSupport::Exists(record) && TestSupport::ReadBytes(record) == "tavrix-test:shell";
    }));
    EXPECT_TRUE(link_.IsVisited());
    EXPECT_EQ(link_.GetLastError(), L"");
}

TEST_F(LinkFixture, TheHtmCommandOpensWhatTheShellCannot) {
    OwnClasses classes;
    ASSERT_TRUE(classes.ok());
    TestSupport::TempDir folder(L"D:\\", L"link");
    const std::wstring record = folder / L"opened.txt";
    classes.SetDefault(L".htm", L"TavrixTest.htm");
    classes.SetDefault(L"TavrixTest.htm\\shell\\open\\command", OpenerCommand(record));
    link_.SetText(L"Tavrix on the web");
    link_.SetURL(L"tavrix-test:fallback");
    // A click on the link opens it.
    ::SendMessageW(link_.GetSafeHwnd(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    ASSERT_TRUE(PumpUntil([&] { return TestSupport::Exists(record); }));
    ASSERT_TRUE(PumpUntil([&] {
        return TestSupport::Exists(record) &&
               TestSupport::ReadBytes(record) == "tavrix-test:fallback";
    }));
    EXPECT_TRUE(link_.IsVisited());
    EXPECT_EQ(link_.GetCurrentColour(), RGB(85, 26, 139));
    Screenshot(window_, "visited");
}

} // namespace

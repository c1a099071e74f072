// FormLayout on the deletion window's template: controls that follow the edges or
// stretch, the minimum size, a minimised window, and a layout that is not bound.
#include "Dialog.h"
#include "FormLayout.h"
#include "WindowTest.h"
#include "resource.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

using namespace WindowTest;

// EXPECT_EQ compares through gtest's own templates, which find this operator by argument-dependent
// lookup because it stands in the global namespace beside RECT. Inside the unnamed namespace below
// they would not find it.
static bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lets a failed comparison print as (left,top,right,bottom). It must stay in the global namespace
// for the same lookup reason.
static std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

class LayoutDialog : public CDialog, public FormLayout {
public:
    LayoutDialog() : CDialog(IDD_DELETE_FILES) {}
    int relayouts = 0;
    // OnInitDialog reads this during Create, so a test has to change it before calling Create.
    bool registerOnInit = true;

    // Relayout is virtual, so calls made inside FormLayout are counted too. Tests compare the
    // counter before and after a message and don't rely on its absolute value.
    void Relayout() override {
        ++relayouts;
        FormLayout::Relayout();
    }

protected:
    BOOL OnInitDialog() override {
        if (registerOnInit) {
            // Binding happens while the window still has its template size, which becomes both the
            // minimum size and the reference for the controls' gaps.
            Bind(GetSafeHwnd());
            // The second argument is the move mode and the third the size mode. The list stays at
            // its left and top and stretches with both far edges.
            AddControl(GetItem(IDC_DELETE_LIST), LayoutEdges::None, LayoutEdges::RightAndBottom);
            AddControl(GetItem(IDC_DELETE_STATISTICS_GROUP), LayoutEdges::None, LayoutEdges::Right);
            AddControl(GetItem(IDC_DELETE_EXPLANATION), LayoutEdges::None, LayoutEdges::Right);
            // This button does the opposite of the list: it keeps its size and travels with the
            // right and bottom edges.
            AddControl(GetItem(IDC_DELETE_DELETE_SELECTED), LayoutEdges::RightAndBottom,
                       LayoutEdges::None);
            AddControl(GetItem(IDC_DELETE_SELECT_ALL), LayoutEdges::Bottom, LayoutEdges::None);
            AddControl(GetItem(IDC_DELETE_DESELECT), LayoutEdges::Bottom, LayoutEdges::None);
        }
        return TRUE;
    }
    // The rectangle is the one WM_SIZING carries, passed by reference, so a correction reaches the
    // window manager.
    void OnSizing(UINT, RECT& rect) override { LayoutSizing(rect); }
    void OnSize(UINT, int, int) override { LayoutSize(); }
};

// Opens and shows the dialog, then keeps its opening client and outer rectangles as the baseline
// for later sizes.
struct Opened {
    LayoutDialog dialog;
    HWND window = nullptr;
    RECT client{};
    RECT frame{};
    Opened() {
        // An ASSERT macro returns from its function and can't be used in a constructor, so a
        // failed Create is reported but the code below still runs.
        EXPECT_TRUE(dialog.Create());
        window = dialog.GetSafeHwnd();
        ::ShowWindow(window, SW_SHOW);
        // Waiting messages are handled first, so the two rectangles are measured after the window
        // has settled.
        PumpPending();
        ::GetClientRect(window, &client);
        ::GetWindowRect(window, &frame);
    }
    // The window goes before the dialog member is destroyed, so its last messages still find a
    // live object.
    ~Opened() { dialog.DestroyWindow(); }
    int width() const { return frame.right - frame.left; }
    int height() const { return frame.bottom - frame.top; }
};

TEST(FormLayout, BindRecordsTheOpeningSizeAndTheControlsTheirGaps) {
    Opened opened;
    LayoutDialog& d = opened.dialog;
    // The minimum is the outer window size, frame included, while the gaps below are measured in
    // the client area.
    EXPECT_EQ(d.MinimumWidth(), opened.width());
    EXPECT_EQ(d.MinimumHeight(), opened.height());
    EXPECT_EQ(d.InitialClientRect(), opened.client);
    const auto& controls = d.Controls();
    ASSERT_EQ(controls.size(), 6u);
    HWND button = ::GetDlgItem(opened.window, IDC_DELETE_DELETE_SELECTED);
    const auto& record = controls.at(button);
    const RECT rect = ChildRect(opened.window, IDC_DELETE_DELETE_SELECTED);
    EXPECT_EQ(record.left, rect.left);
    EXPECT_EQ(record.top, rect.top);
    // A gap is the distance from the control's far edge to the client edge: with a client right of
    // 500 and a control right of 480 it is 20.
    EXPECT_EQ(record.rightGap, opened.client.right - rect.right);
    EXPECT_EQ(record.bottomGap, opened.client.bottom - rect.bottom);
    EXPECT_EQ(record.width, rect.right - rect.left);
    EXPECT_EQ(record.height, rect.bottom - rect.top);
    EXPECT_EQ(record.moveMode, LayoutEdges::RightAndBottom);
    EXPECT_EQ(record.sizeMode, LayoutEdges::None);

    // Registering again replaces the record; a null control is ignored.
    d.AddControl(button, LayoutEdges::Bottom, LayoutEdges::Right);
    EXPECT_EQ(d.Controls().at(button).moveMode, LayoutEdges::Bottom);
    EXPECT_EQ(d.Controls().at(button).sizeMode, LayoutEdges::Right);
    d.AddControl(nullptr, LayoutEdges::RightAndBottom, LayoutEdges::RightAndBottom);
    EXPECT_EQ(d.Controls().size(), 6u);
    // A second Bind changes nothing.
    SetWindowSize(opened.window, opened.width() + 50, opened.height() + 50);
    // The window is now 50 pixels larger each way, so a Bind that measured again would raise the
    // minimum width by 50.
    d.Bind(opened.window);
    EXPECT_EQ(d.MinimumWidth(), opened.width());
}

TEST(FormLayout, ControlsFollowOrStretchWithTheWindow) {
    Opened opened;
    HWND w = opened.window;
    const int ids[] = {IDC_DELETE_LIST, IDC_DELETE_STATISTICS_GROUP, IDC_DELETE_DELETE_SELECTED,
                       IDC_DELETE_SELECT_ALL, IDC_DELETE_DESELECT};
    std::map<int, RECT> before;
    for (int id : ids) {
        before[id] = ChildRect(w, id);
    }
    // The two amounts differ so that a mix-up of the horizontal and vertical directions shows.
    const int dx = 240;
    const int dy = 130;
    SetWindowSize(w, opened.width() + dx, opened.height() + dy);
    RECT client{};
    ::GetClientRect(w, &client);
    // The frame keeps its thickness, so the client area must grow by the same amounts. If the
    // system limited the size, the expectations below would have no basis, hence the ASSERT.
    ASSERT_EQ(client.right, opened.client.right + dx);
    ASSERT_EQ(client.bottom, opened.client.bottom + dy);
    Screenshot(w, "larger");

    struct Case {
        int id;
        // How far each edge of the control must travel. Equal left and right values mean it moved;
        // a zero left with a nonzero right means it stretched.
        int dLeft, dTop, dRight, dBottom;
    };
    const Case cases[] = {
        {IDC_DELETE_LIST, 0, 0, dx, dy},              // size 3: grows both ways
        {IDC_DELETE_STATISTICS_GROUP, 0, 0, dx, 0},   // size 1: grows to the right
        {IDC_DELETE_DELETE_SELECTED, dx, dy, dx, dy}, // move 3: keeps both gaps
        {IDC_DELETE_SELECT_ALL, 0, dy, 0, dy},        // move 2: only down
        {IDC_DELETE_DESELECT, 0, dy, 0, dy},
    };
    for (const auto& c : cases) {
        const RECT b = before[c.id];
        const RECT expected{b.left + c.dLeft, b.top + c.dTop, b.right + c.dRight,
                            b.bottom + c.dBottom};
        EXPECT_EQ(ChildRect(w, c.id), expected) << c.id;
    }

    // Many steps of resizing end where a single step would: no rounding accumulates.
    for (int step = 0; step < 25; ++step) {
        // The odd increments avoid round sizes: the first step is 3 by 1 pixels above the opening
        // size and the last 171 by 121.
        SetWindowSize(w, opened.width() + 7 * step + 3, opened.height() + 5 * step + 1);
    }
    // Back at the opening size, each control must have exactly its first rectangle, so an error of
    // a single pixel fails.
    SetWindowSize(w, opened.width(), opened.height());
    for (int id : ids) {
        EXPECT_EQ(ChildRect(w, id), before[id]) << id;
    }
}

TEST(FormLayout, TheWindowNeverGetsSmallerThanItOpened) {
    Opened opened;
    LayoutDialog& d = opened.dialog;
    struct Case {
        UINT edge;
        RECT proposed; // relative to the opening rectangle
        RECT expected;
        // Also the expected answer of ClampSize: true means the proposal was large enough and was
        // left alone.
        bool unchanged;
    };
    const int w = opened.width();
    const int h = opened.height();
    const Case cases[] = {
        {WMSZ_RIGHT, {100, 100, 100 + w - 40, 100 + h}, {100, 100, 100 + w, 100 + h}, false},
        {WMSZ_BOTTOM, {100, 100, 100 + w, 100 + h - 1}, {100, 100, 100 + w, 100 + h}, false},
        // Dragging the left or top edge still corrects the right or bottom edge.
        {WMSZ_TOPLEFT, {160, 130, 100 + w, 100 + h}, {160, 130, 160 + w, 130 + h}, false},
        {WMSZ_BOTTOMRIGHT, {100, 100, 150 + w, 190 + h}, {100, 100, 150 + w, 190 + h}, true},
    };
    for (const auto& c : cases) {
        // ClampSize corrects its argument in place, so it works on a copy and the same proposal
        // can be sent through the window afterwards.
        RECT direct = c.proposed;
        EXPECT_EQ(d.ClampSize(direct), c.unchanged) << c.edge;
        EXPECT_EQ(direct, c.expected) << c.edge;
        // Through the window's own WM_SIZING: relaid out only when nothing changed.
        RECT sized = c.proposed;
        const int relayouts = d.relayouts;
        ::SendMessageW(opened.window, WM_SIZING, c.edge, reinterpret_cast<LPARAM>(&sized));
        EXPECT_EQ(sized, c.expected) << c.edge;
        // Only the last case is laid out at once: it is 50 wider and 90 taller than the minimum.
        // In the top-left case the width is 60 short, so right moves from 100 + w to 160 + w and
        // the counter stays put.
        EXPECT_EQ(d.relayouts - relayouts, c.unchanged ? 1 : 0) << c.edge;
    }
}

// Minimising sends WM_SIZE with an empty client area. Stretching the list to that would give it a
// negative size, so its rectangle must survive both the minimising and the restoring.
TEST(FormLayout, AMinimisedWindowLeavesStretchedControlsWhereTheyAre) {
    Opened opened;
    const RECT list = ChildRect(opened.window, IDC_DELETE_LIST);
    ::ShowWindow(opened.window, SW_MINIMIZE);
    PumpPending();
    EXPECT_TRUE(::IsIconic(opened.window));
    EXPECT_EQ(ChildRect(opened.window, IDC_DELETE_LIST), list);
    ::ShowWindow(opened.window, SW_RESTORE);
    PumpPending();
    EXPECT_EQ(ChildRect(opened.window, IDC_DELETE_LIST), list);
    Screenshot(opened.window, "restored");
}

TEST(FormLayout, ALayoutThatIsNotBoundChangesNothing) {
    LayoutDialog dialog;
    dialog.registerOnInit = false;
    ASSERT_TRUE(dialog.Create());
    HWND w = dialog.GetSafeHwnd();
    const RECT list = ChildRect(w, IDC_DELETE_LIST);
    EXPECT_FALSE(dialog.IsBound());
    // Without a bound window there is nothing to arrange, and the call must simply return.
    dialog.Relayout();
    RECT proposed{0, 0, 10, 10};
    EXPECT_TRUE(dialog.ClampSize(proposed)); // minimum 0 x 0
    // The resize still reaches LayoutSize through OnSize, so this also covers the unbound path
    // taken by real messages.
    SetWindowSize(w, 1200, 900);
    EXPECT_EQ(ChildRect(w, IDC_DELETE_LIST), list);
    dialog.DestroyWindow();
}

} // namespace

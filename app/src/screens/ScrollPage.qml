import QtQuick
import QtQuick.Controls
import Vellumix

// A page that scrolls vertically. Its scroll bar is drawn whenever the content is taller than the view, so
// the page says that there is more below without being moved first, and a control inside it that takes the
// keyboard focus is scrolled into view: Tab never lands on something the user cannot see.
Flickable {
    id: page
    // Room left between a revealed item and the edge of the view, so its focus ring shows too.
    property real revealMargin: 16
    readonly property bool overflows: contentHeight > height + 0.5

    contentWidth: width
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    ScrollBar.vertical: ScrollBar {
        objectName: "pageScrollBar"
        policy: page.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    readonly property Item focusedItem: Window.activeFocusItem
    // After the layout has settled: a control that just appeared may not have its place yet.
    onFocusedItemChanged: Qt.callLater(page.revealFocusedItem)

    function revealFocusedItem() {
        reveal(Window.activeFocusItem);
    }

    function holds(item) {
        for (let ancestor = item; ancestor; ancestor = ancestor.parent) {
            if (ancestor === contentItem)
                return true;
        }
        return false;
    }

    // Scrolls the least distance that shows the item whole; an item taller than the view shows its top.
    function reveal(item) {
        if (!item || !holds(item))
            return;
        const top = item.mapToItem(contentItem, 0, 0).y - revealMargin;
        const bottom = top + item.height + 2 * revealMargin;
        const lowest = Math.max(0, contentHeight - height);
        if (top < contentY || bottom - top > height)
            contentY = Math.min(lowest, Math.max(0, top));
        else if (bottom > contentY + height)
            contentY = Math.min(lowest, bottom - height);
    }
}

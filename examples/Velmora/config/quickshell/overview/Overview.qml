import QtQuick
Item {
    property int columns: 5
}

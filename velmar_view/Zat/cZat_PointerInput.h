#pragma once

#include <cstdint>

namespace zatm {

enum eZat_PointerAction : int32_t {
    eZat_ActionNone = 0,
    eZat_ActionMove = 1,
    eZat_ActionWheel = 2,
    eZat_ActionPan = 3,
    eZat_ActionOrbit = 4,
    eZat_ActionTurn = 5,
    eZat_ActionZoom = 6,
    eZat_ActionSelect = 7,
    eZat_ActionZoomRectangle = 8
};

enum eZat_Modifier : int32_t { eZat_Ctrl = 1, eZat_Alt = 2, eZat_Shift = 4 };

// The pointer state that the hosting widget hands with every pointer event.
struct sZat_PointerInput {
    int32_t action = 0;
    int32_t buttons = 0;
    int32_t modifiers = 0;
    float x = 0, y = 0;
    float previousX = 0, previousY = 0;
    float dx = 0, dy = 0;
    float wheel = 0;
    float previousWheel = 0;
    float wheelDelta = 0;
    bool doubleClick = false;

    // Every event first moves the current position into the previous one.
    void MoveTo(float newX, float newY)
    {
        previousX = x;
        previousY = y;
        x = newX;
        y = newY;
        dx = previousX - x;
        dy = previousY - y;
    }
    // A press starts with no movement.
    void PressAt(float newX, float newY)
    {
        x = previousX = newX;
        y = previousY = newY;
        dx = dy = 0;
    }
};

} // namespace zatm

#pragma once
// Where the person finder saw the moving person: the box that CamShift fitted to the moving
// pixels, in the coordinates of the picture it looked at.

struct s_Position {
    float CenterX = 0.0f, CenterY = 0.0f;
    float Width = 0.0f, Height = 0.0f;  // of the box along its own axes
    float Angle = 0.0f;                 // degrees, as CamShift gives it
    // Width x Height truncated: 0 when nothing moved.
    int Size() const { return int(Width * Height); }
};

/*
 * Checks the picture loaders against the program's resources. PNG and JPEG bitmaps must come back
 * valid and at exactly the size asked for, including a picture's own size, where the scale step
 * still runs. An unknown name, an empty name or a picture read with the other format's loader
 * gives an empty pointer, or an image that is not ok. For animations, a successful load into a
 * control on a frame must start it playing, and a failed lookup must leave the control's current
 * animation as it was.
 */
#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/frame.h>

#include "ui/pictures.h"

TEST(Pictures, BitmapsComeAtTheAskedSize)
{
    // Start-up registers the decoders before any picture is loaded.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    struct Case {
        const char* name;
        bool jpeg;
        wxSize size;
    };
    const Case cases[] = {
        {"CONNECTING", false, {281, 41}}, // its own size: the scale step still runs
        {"CONNECTING", false, {100, 20}},
        {"BUTTON_N", false, {91, 41}},
        {"BACKGROUND", true, {520, 420}},
        {"BACKGROUND", true, {52, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both loaders return a pointer-like value that is empty on failure, so the ASSERT below
        // stops the case before GetSize is called on nothing.
        auto bitmap = c.jpeg ? LoadJpgBitmap(c.name, c.size) : LoadPngBitmap(c.name, c.size);
        ASSERT_TRUE(bitmap);
        EXPECT_TRUE(bitmap->IsOk());
        EXPECT_EQ(bitmap->GetSize(), c.size);
    }
}

TEST(Pictures, MissingOrWrongKindGivesEmptyPointer)
{
    EXPECT_FALSE(LoadPngBitmap("NO_SUCH_PICTURE", wxSize(10, 10)));
    EXPECT_FALSE(LoadJpgBitmap("NO_SUCH_PICTURE", wxSize(10, 10)));
    EXPECT_FALSE(LoadPngBitmap("", wxSize(10, 10)));
    // A JPEG read as PNG and the other way round do not decode.
    EXPECT_FALSE(LoadPngBitmap("BACKGROUND", wxSize(520, 420)));
    EXPECT_FALSE(LoadJpgBitmap("CONNECTING", wxSize(281, 41)));
    EXPECT_FALSE(LoadPngImage("NO_SUCH_PICTURE", wxSize(10, 10)).IsOk());
}

TEST(Pictures, AnimationLoadsAndPlaysOrLeavesTheControlAlone)
{
    wxFrame frame(nullptr, wxID_ANY, "animations");
    auto* ctrl = new wxAnimationCtrl(&frame, wxID_ANY, wxNullAnimation);
    LoadAnimationFromResource(ctrl, "NO_SUCH_ANIMATION");
    EXPECT_FALSE(ctrl->GetAnimation().IsOk());
    EXPECT_FALSE(ctrl->IsPlaying());

    LoadAnimationFromResource(ctrl, "LOADING");
    ASSERT_TRUE(ctrl->GetAnimation().IsOk());
    EXPECT_EQ(ctrl->GetAnimation().GetSize(), wxSize(57, 57));
    EXPECT_TRUE(ctrl->IsPlaying());

    // Here LOADING is already in the control, so this checks that a failed lookup keeps the 57x57
    // animation rather than clearing it.
    LoadAnimationFromResource(ctrl, "NO_SUCH_ANIMATION");
    EXPECT_EQ(ctrl->GetAnimation().GetSize(), wxSize(57, 57)) << "a missing name must not unload";

    auto* rotation = new wxAnimationCtrl(&frame, wxID_ANY, wxNullAnimation);
    LoadAnimationFromResource(rotation, "ROTATION");
    ASSERT_TRUE(rotation->GetAnimation().IsOk());
    EXPECT_EQ(rotation->GetAnimation().GetSize(), wxSize(105, 105));
}

#pragma once
// Resource numbers shared by the resource script and the code.
#define kIconMain 1
#define kPictureStart 101
#define kPictureStatus 102
#define kPicturePlaceholder 103

// The lossy (VP8) decoder's reading of the bit streams: the frame header, the modes of
// each macroblock and its residual coefficients, macroblock by macroblock; the frame is
// made from them in WebpLossyFrame.cpp.
#include "image/WebpLossy.h"

#include "base/ByteOrder.h"
#include "image/WebpAlpha.h"

#include <algorithm>

namespace image::webp {
namespace {

// ---------------------------------------------------------------------------------------------
// Lossy (VP8 key frames)

// Chance that each token probability is replaced in the frame header (RFC 6386, 13.4).
constexpr uint8_t CoeffUpdateProbs[4 * 8 * 3 * 11] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 176, 246, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 223, 241, 252, 255, 255, 255, 255, 255, 255, 255, 255, 249, 253,
    253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 244, 252, 255, 255, 255, 255, 255, 255, 255,
    255, 234, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 253, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 246, 254, 255, 255, 255, 255, 255, 255, 255, 255, 239, 253, 254, 255,
    255, 255, 255, 255, 255, 255, 255, 254, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    248, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251, 255, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 254, 255, 255, 255,
    255, 255, 255, 255, 255, 251, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 253, 255, 254, 255, 255, 255, 255, 255, 255,
    250, 255, 254, 255, 254, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 217, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 225, 252, 241, 253, 255, 255, 254, 255, 255, 255,
    255, 234, 250, 241, 250, 253, 255, 253, 254, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 223, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 238, 253, 254, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 248, 254, 255, 255, 255, 255, 255, 255, 255, 255, 249,
    254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 247, 254, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 253, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255,
    255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 254, 253, 255, 255, 255, 255, 255, 255, 255, 255, 250, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 186, 251, 250, 255,
    255, 255, 255, 255, 255, 255, 255, 234, 251, 244, 254, 255, 255, 255, 255, 255, 255, 255, 251,
    251, 243, 253, 254, 255, 254, 255, 255, 255, 255, 255, 253, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 236, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251, 253, 253, 254, 254, 255,
    255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 248, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 250, 254, 252, 254, 255, 255, 255, 255, 255, 255, 255, 248, 254, 249,
    253, 255, 255, 255, 255, 255, 255, 255, 255, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255,
    246, 253, 253, 255, 255, 255, 255, 255, 255, 255, 255, 252, 254, 251, 254, 254, 255, 255, 255,
    255, 255, 255, 255, 254, 252, 255, 255, 255, 255, 255, 255, 255, 255, 248, 254, 253, 255, 255,
    255, 255, 255, 255, 255, 255, 253, 255, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 251,
    254, 255, 255, 255, 255, 255, 255, 255, 255, 245, 251, 254, 255, 255, 255, 255, 255, 255, 255,
    255, 253, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 251, 253, 255, 255, 255, 255,
    255, 255, 255, 255, 252, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 252, 255, 255, 255, 255, 255, 255, 255, 255, 255, 249,
    255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 250, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

// Token probabilities at the start of every key frame (RFC 6386, 13.5).
constexpr uint8_t DefaultCoeffProbs[4 * 8 * 3 * 11] = {
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 253, 136, 254, 255, 228,
    219, 128, 128, 128, 128, 128, 189, 129, 242, 255, 227, 213, 255, 219, 128, 128, 128, 106, 126,
    227, 252, 214, 209, 255, 255, 128, 128, 128, 1,   98,  248, 255, 236, 226, 255, 255, 128, 128,
    128, 181, 133, 238, 254, 221, 234, 255, 154, 128, 128, 128, 78,  134, 202, 247, 198, 180, 255,
    219, 128, 128, 128, 1,   185, 249, 255, 243, 255, 128, 128, 128, 128, 128, 184, 150, 247, 255,
    236, 224, 128, 128, 128, 128, 128, 77,  110, 216, 255, 236, 230, 128, 128, 128, 128, 128, 1,
    101, 251, 255, 241, 255, 128, 128, 128, 128, 128, 170, 139, 241, 252, 236, 209, 255, 255, 128,
    128, 128, 37,  116, 196, 243, 228, 255, 255, 255, 128, 128, 128, 1,   204, 254, 255, 245, 255,
    128, 128, 128, 128, 128, 207, 160, 250, 255, 238, 128, 128, 128, 128, 128, 128, 102, 103, 231,
    255, 211, 171, 128, 128, 128, 128, 128, 1,   152, 252, 255, 240, 255, 128, 128, 128, 128, 128,
    177, 135, 243, 255, 234, 225, 128, 128, 128, 128, 128, 80,  129, 211, 255, 194, 224, 128, 128,
    128, 128, 128, 1,   1,   255, 128, 128, 128, 128, 128, 128, 128, 128, 246, 1,   255, 128, 128,
    128, 128, 128, 128, 128, 128, 255, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 198, 35,
    237, 223, 193, 187, 162, 160, 145, 155, 62,  131, 45,  198, 221, 172, 176, 220, 157, 252, 221,
    1,   68,  47,  146, 208, 149, 167, 221, 162, 255, 223, 128, 1,   149, 241, 255, 221, 224, 255,
    255, 128, 128, 128, 184, 141, 234, 253, 222, 220, 255, 199, 128, 128, 128, 81,  99,  181, 242,
    176, 190, 249, 202, 255, 255, 128, 1,   129, 232, 253, 214, 197, 242, 196, 255, 255, 128, 99,
    121, 210, 250, 201, 198, 255, 202, 128, 128, 128, 23,  91,  163, 242, 170, 187, 247, 210, 255,
    255, 128, 1,   200, 246, 255, 234, 255, 128, 128, 128, 128, 128, 109, 178, 241, 255, 231, 245,
    255, 255, 128, 128, 128, 44,  130, 201, 253, 205, 192, 255, 255, 128, 128, 128, 1,   132, 239,
    251, 219, 209, 255, 165, 128, 128, 128, 94,  136, 225, 251, 218, 190, 255, 255, 128, 128, 128,
    22,  100, 174, 245, 186, 161, 255, 199, 128, 128, 128, 1,   182, 249, 255, 232, 235, 128, 128,
    128, 128, 128, 124, 143, 241, 255, 227, 234, 128, 128, 128, 128, 128, 35,  77,  181, 251, 193,
    211, 255, 205, 128, 128, 128, 1,   157, 247, 255, 236, 231, 255, 255, 128, 128, 128, 121, 141,
    235, 255, 225, 227, 255, 255, 128, 128, 128, 45,  99,  188, 251, 195, 217, 255, 224, 128, 128,
    128, 1,   1,   251, 255, 213, 255, 128, 128, 128, 128, 128, 203, 1,   248, 255, 255, 128, 128,
    128, 128, 128, 128, 137, 1,   177, 255, 224, 255, 128, 128, 128, 128, 128, 253, 9,   248, 251,
    207, 208, 255, 192, 128, 128, 128, 175, 13,  224, 243, 193, 185, 249, 198, 255, 255, 128, 73,
    17,  171, 221, 161, 179, 236, 167, 255, 234, 128, 1,   95,  247, 253, 212, 183, 255, 255, 128,
    128, 128, 239, 90,  244, 250, 211, 209, 255, 255, 128, 128, 128, 155, 77,  195, 248, 188, 195,
    255, 255, 128, 128, 128, 1,   24,  239, 251, 218, 219, 255, 205, 128, 128, 128, 201, 51,  219,
    255, 196, 186, 128, 128, 128, 128, 128, 69,  46,  190, 239, 201, 218, 255, 228, 128, 128, 128,
    1,   191, 251, 255, 255, 128, 128, 128, 128, 128, 128, 223, 165, 249, 255, 213, 255, 128, 128,
    128, 128, 128, 141, 124, 248, 255, 255, 128, 128, 128, 128, 128, 128, 1,   16,  248, 255, 255,
    128, 128, 128, 128, 128, 128, 190, 36,  230, 255, 236, 255, 128, 128, 128, 128, 128, 149, 1,
    255, 128, 128, 128, 128, 128, 128, 128, 128, 1,   226, 255, 128, 128, 128, 128, 128, 128, 128,
    128, 247, 192, 255, 128, 128, 128, 128, 128, 128, 128, 128, 240, 128, 255, 128, 128, 128, 128,
    128, 128, 128, 128, 1,   134, 252, 255, 255, 128, 128, 128, 128, 128, 128, 213, 62,  250, 255,
    255, 128, 128, 128, 128, 128, 128, 55,  93,  255, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
    128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 202, 24,  213, 235, 186, 191,
    220, 160, 240, 175, 255, 126, 38,  182, 232, 169, 184, 228, 174, 255, 187, 128, 61,  46,  138,
    219, 151, 178, 240, 170, 255, 216, 128, 1,   112, 230, 250, 199, 191, 247, 159, 255, 255, 128,
    166, 109, 228, 252, 211, 215, 255, 174, 128, 128, 128, 39,  77,  162, 232, 172, 180, 245, 178,
    255, 255, 128, 1,   52,  220, 246, 198, 199, 249, 220, 255, 255, 128, 124, 74,  191, 243, 183,
    193, 250, 221, 255, 255, 128, 24,  71,  130, 219, 154, 170, 243, 182, 255, 255, 128, 1,   182,
    225, 249, 219, 240, 255, 224, 128, 128, 128, 149, 150, 226, 252, 216, 205, 255, 171, 128, 128,
    128, 28,  108, 170, 242, 183, 194, 254, 223, 255, 255, 128, 1,   81,  230, 252, 204, 203, 255,
    192, 128, 128, 128, 123, 102, 209, 247, 188, 196, 255, 233, 128, 128, 128, 20,  95,  153, 243,
    164, 173, 255, 203, 128, 128, 128, 1,   222, 248, 255, 216, 213, 128, 128, 128, 128, 128, 168,
    175, 246, 252, 235, 205, 255, 255, 128, 128, 128, 47,  116, 215, 255, 211, 212, 255, 255, 128,
    128, 128, 1,   121, 236, 253, 212, 214, 255, 255, 128, 128, 128, 141, 84,  213, 252, 201, 202,
    255, 219, 128, 128, 128, 42,  80,  160, 240, 162, 185, 255, 205, 128, 128, 128, 1,   1,   255,
    128, 128, 128, 128, 128, 128, 128, 128, 244, 1,   255, 128, 128, 128, 128, 128, 128, 128, 128,
    238, 1,   255, 128, 128, 128, 128, 128, 128, 128, 128,
};

// Subblock mode probabilities by the modes above and to the left (RFC 6386, 11.5).
constexpr uint8_t SubblockModeProbs[10 * 10 * 9] = {
    231, 120, 48,  89,  115, 113, 120, 152, 112, 152, 179, 64,  126, 170, 118, 46,  70,  95,  175,
    69,  143, 80,  85,  82,  72,  155, 103, 56,  58,  10,  171, 218, 189, 17,  13,  152, 144, 71,
    10,  38,  171, 213, 144, 34,  26,  114, 26,  17,  163, 44,  195, 21,  10,  173, 121, 24,  80,
    195, 26,  62,  44,  64,  85,  170, 46,  55,  19,  136, 160, 33,  206, 71,  63,  20,  8,   114,
    114, 208, 12,  9,   226, 81,  40,  11,  96,  182, 84,  29,  16,  36,  134, 183, 89,  137, 98,
    101, 106, 165, 148, 72,  187, 100, 130, 157, 111, 32,  75,  80,  66,  102, 167, 99,  74,  62,
    40,  234, 128, 41,  53,  9,   178, 241, 141, 26,  8,   107, 104, 79,  12,  27,  217, 255, 87,
    17,  7,   74,  43,  26,  146, 73,  166, 49,  23,  157, 65,  38,  105, 160, 51,  52,  31,  115,
    128, 87,  68,  71,  44,  114, 51,  15,  186, 23,  47,  41,  14,  110, 182, 183, 21,  17,  194,
    66,  45,  25,  102, 197, 189, 23,  18,  22,  88,  88,  147, 150, 42,  46,  45,  196, 205, 43,
    97,  183, 117, 85,  38,  35,  179, 61,  39,  53,  200, 87,  26,  21,  43,  232, 171, 56,  34,
    51,  104, 114, 102, 29,  93,  77,  107, 54,  32,  26,  51,  1,   81,  43,  31,  39,  28,  85,
    171, 58,  165, 90,  98,  64,  34,  22,  116, 206, 23,  34,  43,  166, 73,  68,  25,  106, 22,
    64,  171, 36,  225, 114, 34,  19,  21,  102, 132, 188, 16,  76,  124, 62,  18,  78,  95,  85,
    57,  50,  48,  51,  193, 101, 35,  159, 215, 111, 89,  46,  111, 60,  148, 31,  172, 219, 228,
    21,  18,  111, 112, 113, 77,  85,  179, 255, 38,  120, 114, 40,  42,  1,   196, 245, 209, 10,
    25,  109, 100, 80,  8,   43,  154, 1,   51,  26,  71,  88,  43,  29,  140, 166, 213, 37,  43,
    154, 61,  63,  30,  155, 67,  45,  68,  1,   209, 142, 78,  78,  16,  255, 128, 34,  197, 171,
    41,  40,  5,   102, 211, 183, 4,   1,   221, 51,  50,  17,  168, 209, 192, 23,  25,  82,  125,
    98,  42,  88,  104, 85,  117, 175, 82,  95,  84,  53,  89,  128, 100, 113, 101, 45,  75,  79,
    123, 47,  51,  128, 81,  171, 1,   57,  17,  5,   71,  102, 57,  53,  41,  49,  115, 21,  2,
    10,  102, 255, 166, 23,  6,   38,  33,  13,  121, 57,  73,  26,  1,   85,  41,  10,  67,  138,
    77,  110, 90,  47,  114, 101, 29,  16,  10,  85,  128, 101, 196, 26,  57,  18,  10,  102, 102,
    213, 34,  20,  43,  117, 20,  15,  36,  163, 128, 68,  1,   26,  138, 31,  36,  171, 27,  166,
    38,  44,  229, 67,  87,  58,  169, 82,  115, 26,  59,  179, 63,  59,  90,  180, 59,  166, 93,
    73,  154, 40,  40,  21,  116, 143, 209, 34,  39,  175, 57,  46,  22,  24,  128, 1,   54,  17,
    37,  47,  15,  16,  183, 34,  223, 49,  45,  183, 46,  17,  33,  183, 6,   98,  15,  32,  183,
    65,  32,  73,  115, 28,  128, 23,  128, 205, 40,  3,   9,   115, 51,  192, 18,  6,   223, 87,
    37,  9,   115, 59,  77,  64,  21,  47,  104, 55,  44,  218, 9,   54,  53,  130, 226, 64,  90,
    70,  205, 40,  41,  23,  26,  57,  54,  57,  112, 184, 5,   41,  38,  166, 213, 30,  34,  26,
    133, 152, 116, 10,  32,  134, 75,  32,  12,  51,  192, 255, 160, 43,  51,  39,  19,  53,  221,
    26,  114, 32,  73,  255, 31,  9,   65,  234, 2,   15,  1,   118, 73,  88,  31,  35,  67,  102,
    85,  55,  186, 85,  56,  21,  23,  111, 59,  205, 45,  37,  192, 55,  38,  70,  124, 73,  102,
    1,   34,  98,  102, 61,  71,  37,  34,  53,  31,  243, 192, 69,  60,  71,  38,  73,  119, 28,
    222, 37,  68,  45,  128, 34,  1,   47,  11,  245, 171, 62,  17,  19,  70,  146, 85,  55,  62,
    70,  75,  15,  9,   9,   64,  255, 184, 119, 16,  37,  43,  37,  154, 100, 163, 85,  160, 1,
    63,  9,   92,  136, 28,  64,  32,  201, 85,  86,  6,   28,  5,   64,  255, 25,  248, 1,   56,
    8,   17,  132, 137, 255, 55,  116, 128, 58,  15,  20,  82,  135, 57,  26,  121, 40,  164, 50,
    31,  137, 154, 133, 25,  35,  218, 51,  103, 44,  131, 131, 123, 31,  6,   158, 86,  40,  64,
    135, 148, 224, 45,  183, 128, 22,  26,  17,  131, 240, 154, 14,  1,   209, 83,  12,  13,  54,
    192, 255, 68,  47,  28,  45,  16,  21,  91,  64,  222, 7,   1,   197, 56,  21,  39,  155, 60,
    138, 23,  102, 213, 85,  26,  85,  85,  128, 128, 32,  146, 171, 18,  11,  7,   63,  144, 171,
    4,   4,   246, 35,  27,  10,  146, 174, 171, 12,  26,  128, 190, 80,  35,  99,  180, 80,  126,
    54,  45,  85,  126, 47,  87,  176, 51,  41,  20,  32,  101, 75,  128, 139, 118, 146, 116, 128,
    85,  56,  41,  15,  176, 236, 85,  37,  9,   62,  146, 36,  19,  30,  171, 255, 97,  27,  20,
    71,  30,  17,  119, 118, 255, 17,  18,  138, 101, 38,  60,  138, 55,  70,  43,  26,  142, 138,
    45,  61,  62,  219, 1,   81,  188, 64,  32,  41,  20,  117, 151, 142, 20,  21,  163, 112, 19,
    12,  61,  195, 128, 48,  4,   24,
};

// Quantiser step of DC coefficients by index (RFC 6386, 14.1).
constexpr uint16_t DcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  10,  11,  12,  13,  14,  15,  16,  17,  17,  18,  19,  20,
    20,  21,  21,  22,  22,  23,  23,  24,  25,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,
    35,  36,  37,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  46,  47,  48,  49,  50,  51,
    52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
    71,  72,  73,  74,  75,  76,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,
    89,  91,  93,  95,  96,  98,  100, 101, 102, 104, 106, 108, 110, 112, 114, 116, 118, 122, 124,
    126, 128, 130, 132, 134, 136, 138, 140, 143, 145, 148, 151, 154, 157,
};

// Quantiser step of AC coefficients by index (RFC 6386, 14.1).
constexpr uint16_t AcQuant[128] = {
    4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,
    23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,
    42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  60,  62,
    64,  66,  68,  70,  72,  74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,  96,  98,  100,
    102, 104, 106, 108, 110, 112, 114, 116, 119, 122, 125, 128, 131, 134, 137, 140, 143, 146, 149,
    152, 155, 158, 161, 164, 167, 170, 173, 177, 181, 185, 189, 193, 197, 201, 205, 209, 213, 217,
    221, 225, 229, 234, 239, 245, 249, 254, 259, 264, 269, 274, 279, 284,
};

// Maps a token's position in coded order to its raster index in the 4x4 block: ReadCoefficients
// writes the n-th token to out[Zigzag[n]]. For example, position 2 lands at raster index 4, the
// first entry of the second row.
constexpr uint8_t Zigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Gives the probability band of each coefficient position. The seventeenth entry lets
// FBandProbs[type][16] exist, because ReadCoefficients forms the pointer for the position after a
// token at 15, even though its loop then ends without reading it.
constexpr uint8_t Bands[17] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 0};
// These are the probabilities of the extra bits of the four largest token categories, read most
// significant bit first until the terminating zero. Together with LargeCatBase they give the
// ranges 11..18 (3 bits), 19..34 (4 bits), 35..66 (5 bits) and 67..2114 (11 bits).
constexpr uint8_t Cat3[] = {173, 148, 140, 0};
constexpr uint8_t Cat4[] = {176, 155, 140, 135, 0};
constexpr uint8_t Cat5[] = {180, 157, 141, 134, 130, 0};
constexpr uint8_t Cat6[] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129, 0};
constexpr const uint8_t* LargeCats[4] = {Cat3, Cat4, Cat5, Cat6};
// Each base is the previous base plus the count that the previous category's extra bits span. For
// example, 19 = 11 + 2^3 and 35 = 19 + 2^4.
constexpr int LargeCatBase[4] = {11, 19, 35, 67};

// Trees as in the format: positive entries index the next pair, others are -leaf.
constexpr int8_t SegmentTree[6] = {2, 4, -0, -1, -2, -3};
// The leaves are subblock modes. ReadModes walks this tree with the nine probabilities that
// SubblockModeProbs holds for the pair of modes above and to the left.
constexpr int8_t SubblockTree[18] = {-BDc, 2,    -BTm, 4,    -BVe, 6,    8,  12,   -BHe,
                                     10,   -BRd, -BVr, -BLd, 14,   -BVl, 16, -BHd, -BHu};
// BPred is the leaf meaning that sixteen subblock modes follow. This tree and UvModeTree are read
// with the fixed YModeProbs and UvModeProbs, which no header field changes.
constexpr int8_t YModeTree[8] = {-BPred, 2, 4, 6, -DcPred, -VPred, -HPred, -TmPred};
constexpr uint8_t YModeProbs[4] = {145, 156, 163, 128};
constexpr int8_t UvModeTree[6] = {-DcPred, 2, -VPred, 4, -HPred, -TmPred};
constexpr uint8_t UvModeProbs[3] = {142, 114, 183};

// Signals a stream whose fields break the format. This is distinct from a stream that ends early
// (TWebpUnexpectedEnd) or one that needs an unsupported feature (TWebpUnsupported).
void Fail() {
    throw TWebpError(BadLossy);
}

} // namespace

// The ten fixed bytes are a 3-byte tag, a 3-byte start code and two 16-bit dimensions. The header
// partition follows them, then the token partitions.
TVp8Decoder::TVp8Decoder(const uint8_t* data, size_t size) {
    if (size < 10)
        throw TWebpUnexpectedEnd();
    // In the tag, bit 0 is clear on key frames, bits 1..3 hold the version, bit 4 is the show flag
    // and bits 5..23 give the first partition's size. For example, tag 0x000C10 is a shown key
    // frame of version 0 whose first partition is 0xC10 >> 5 = 96 bytes.
    const uint32_t tag = base::LoadLe24(data);
    const bool keyFrame = !(tag & 1);
    const int version = static_cast<int>((tag >> 1) & 7);
    const bool show = (tag >> 4) & 1;
    const uint32_t firstSize = tag >> 5;
    if (!keyFrame)
        throw TWebpUnsupported("it holds a video frame that depends on another");
    if (version > 3 || !show || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A)
        Fail();
    // Only the low 14 bits are the dimension and the top two are dropped. Bytes 0x90 0x41 read as
    // 0x4190 and give 0x190 = 400.
    FWidth = base::LoadLe16(data + 6) & 0x3FFF;
    FHeight = base::LoadLe16(data + 8) & 0x3FFF;
    if (FWidth == 0 || FHeight == 0)
        Fail();
    // The dimensions are checked here, before Decode sizes any buffer from them.
    CheckSize(FWidth, FHeight);
    data += 10;
    size -= 10;
    // The first partition holds the frame header and then every macroblock's modes, which
    // ReadModes consumes later through FHeader. Everything after it is passed on for the token
    // partitions.
    if (firstSize > size)
        throw TWebpUnexpectedEnd();
    FHeader = TBoolReader(data, firstSize);
    ReadHeader(data + firstSize, size - firstSize);
}

// Reads the remaining header fields from FHeader in the fixed format order, cuts rest into token
// partitions, and derives the per-segment quantiser and filter tables. Decode depends on
// FPartitions, FQuant, FBandProbs, FSegmentFilters and the segment and skip settings set here.
void TVp8Decoder::ReadHeader(const uint8_t* rest, size_t restSize) {
    TBoolReader& br = FHeader;
    br.Literal(2); // colour space and clamping: every decoder clamps
    // With segmentation off, every macroblock reads as segment 0, and both loops below use the
    // frame's base quantiser and filter level.
    FSegmentation = br.Read(128);
    if (FSegmentation) {
        FUpdateMap = br.Read(128);
        if (br.Read(128)) { // segment data
            FAbsoluteSegments = br.Read(128);
            // A segment's values are used as they are when FAbsoluteSegments is set; otherwise
            // they are added to the frame's base values below. If no segment data is sent, the
            // arrays keep whatever they held before.
            for (int& q : FSegmentQuant)
                q = br.OptionalSigned(7);
            for (int& f : FSegmentFilter)
                f = br.OptionalSigned(6);
        }
        // These three probabilities drive SegmentTree in ReadModes, which only reads a segment per
        // macroblock when FUpdateMap is set.
        if (FUpdateMap)
            for (uint8_t& p : FSegmentProbs)
                p = br.Read(128) ? static_cast<uint8_t>(br.Literal(8)) : 255;
    }
    FSimpleFilter = br.Read(128);
    FFilterLevel = static_cast<int>(br.Literal(6));
    FSharpness = static_cast<int>(br.Literal(3));
    FFilterDeltas = br.Read(128);
    // Only index 0 of each delta array is used below: the reference delta for an intra frame, and
    // the mode delta for macroblocks with subblock modes.
    if (FFilterDeltas && br.Read(128)) {
        for (int& d : FRefDelta)
            if (br.Read(128))
                d = br.Signed(6);
        for (int& d : FModeDelta)
            if (br.Read(128))
                d = br.Signed(6);
    }
    // This gives 1, 2, 4 or 8 token partitions. Decode has macroblock row r read from partition r
    // modulo this count.
    const int partitions = 1 << br.Literal(2);

    // Token partitions: sizes of all but the last, three bytes each, then the data.
    if (restSize < 3 * static_cast<size_t>(partitions - 1))
        throw TWebpUnexpectedEnd();
    // Partition data begins after the 3-byte sizes. With 4 partitions, 1000 bytes and stated sizes
    // 300, 200 and 100, data starts at offset 9 and the last partition gets the remaining 1000 - 9
    // - 600 = 391 bytes.
    const uint8_t* p = rest + 3 * (partitions - 1);
    const uint8_t* end = rest + restSize;
    for (int i = 0; i < partitions; ++i) {
        size_t partSize = static_cast<size_t>(end - p);
        if (i < partitions - 1) {
            // A stated size larger than what remains is rejected rather than trimmed. Without
            // this, later partitions could point past the buffer.
            const size_t stated = base::LoadLe24(rest + 3 * i);
            if (stated > partSize)
                throw TWebpUnexpectedEnd();
            partSize = stated;
        }
        // Each partition gets its own reader over its bytes, so rows using different partitions
        // read independently.
        FPartitions.emplace_back(p, partSize);
        p += partSize;
    }

    // The base index is followed by five optional deltas: luma DC, Y2 DC, Y2 AC, chroma DC and
    // chroma AC. Luma AC takes the base index alone.
    const int baseQ = static_cast<int>(br.Literal(7));
    const int dqY1Dc = br.OptionalSigned(4), dqY2Dc = br.OptionalSigned(4),
              dqY2Ac = br.OptionalSigned(4), dqUvDc = br.OptionalSigned(4),
              dqUvAc = br.OptionalSigned(4);
    // Clamps a table index into 0..most, so large deltas or segment values cannot index outside
    // the step tables.
    auto index = [](int q, int most) { return q < 0 ? 0 : q > most ? most : q; };
    for (int s = 0; s < 4; ++s) {
        int q = baseQ;
        if (FSegmentation)
            q = FAbsoluteSegments ? FSegmentQuant[s] : FSegmentQuant[s] + baseQ;
        // Index 0 of each pair scales the coefficient at position 0 and index 1 scales all the
        // others, because ReadCoefficients picks dq[n > 0].
        TQuant& m = FQuant[s];
        m.y1[0] = DcQuant[index(q + dqY1Dc, 127)];
        m.y1[1] = AcQuant[index(q, 127)];
        // The Y2 steps are scaled: DC is doubled, and AC is multiplied by 155/100 with a floor of
        // 8. At index 0, AC gives 4 * 155 / 100 = 6, which is raised to 8.
        m.y2[0] = DcQuant[index(q + dqY2Dc, 127)] * 2;
        m.y2[1] = std::max(8, AcQuant[index(q + dqY2Ac, 127)] * 155 / 100);
        // The chroma DC index stops at 117 rather than the table's last index, 127.
        m.uv[0] = DcQuant[index(q + dqUvDc, 117)];
        m.uv[1] = AcQuant[index(q + dqUvAc, 127)];
    }
    // The flag is read only to stay in step with the stream.
    br.Read(128); // refresh entropy probabilities: one frame, nothing to keep
    // Every key frame starts from the defaults. Each of the 4 * 8 * 3 * 11 = 1056 entries (block
    // type, band, context, token branch) is replaced by an 8-bit literal when a flag read at its
    // CoeffUpdateProbs chance is set.
    std::memcpy(FProbs, DefaultCoeffProbs, sizeof FProbs);
    for (size_t i = 0; i < sizeof FProbs; ++i)
        if (br.Read(CoeffUpdateProbs[i]))
            FProbs[i] = static_cast<uint8_t>(br.Literal(8));
    // FBandProbs[type][n] points at the 3 * 11 probabilities of position n's band.
    // ReadCoefficients can then step through positions without looking up Bands itself.
    for (int type = 0; type < 4; ++type)
        for (int n = 0; n < 17; ++n)
            FBandProbs[type][n] = FProbs + (type * 8 + Bands[n]) * 3 * 11;
    // Without skip flags, ReadModes treats every macroblock as coded and ReadResiduals runs for
    // each.
    FUseSkip = br.Read(128);
    if (FUseSkip)
        FSkipProb = static_cast<int>(br.Literal(8));
    // A header cut short is caught here, once all its fields have been read.
    if (br.Overrun())
        throw TWebpUnexpectedEnd();

    // Loop filter strengths by segment and by whether the block has subblock modes.
    for (int s = 0; s < 4; ++s) {
        // The filter level follows the same absolute-or-delta rule as the segment quantisers
        // above.
        int base = FFilterLevel;
        if (FSegmentation)
            base = FAbsoluteSegments ? FSegmentFilter[s] : FSegmentFilter[s] + FFilterLevel;
        for (int sub = 0; sub < 2; ++sub) {
            TFilterParams& f = FSegmentFilters[s][sub];
            int level = base;
            // sub selects macroblocks with subblock modes (sub = 1), which also receive the first
            // mode delta.
            if (FFilterDeltas) {
                level += FRefDelta[0]; // intra frame
                if (sub)
                    level += FModeDelta[0];
            }
            // Clamping happens after all deltas, so a negative sum gives 0 and anything above 63
            // gives 63.
            level = std::clamp(level, 0, 63);
            // Inner edges are filtered for every macroblock with subblock modes; Decode also sets
            // inner for any macroblock that has a non-zero coefficient.
            f.inner = sub;
            // A zero frame level disables filtering for every segment, whatever the segment level.
            // The entry keeps limit 0, with its other fields left as they were.
            if (FFilterLevel == 0 || level == 0) {
                f.limit = 0;
                continue;
            }
            // Sharpness lowers the interior limit. For example, level 32 with sharpness 5 gives 32
            // >> 2 = 8, then min(8, 9 - 5) = 4, so interior is 4 and limit is 2 * 32 + 4 = 68.
            int interior = level;
            if (FSharpness > 0) {
                interior >>= FSharpness > 4 ? 2 : 1;
                interior = std::min(interior, 9 - FSharpness);
            }
            f.interior = std::max(interior, 1);
            f.limit = 2 * level + f.interior;
            // The threshold is 0 for levels below 15, 1 for levels 15..39, and 2 from 40 upwards.
            f.hevThreshold = level >= 40 ? 2 : level >= 15 ? 1 : 0;
        }
    }
}

// Reads one macroblock's segment, skip flag and modes from the first partition. It updates
// FModesAbove (four per macroblock column, kept across rows) and FModesLeft (four, reset each row
// by Decode) so the next macroblocks see this one's edge subblock modes.
void TVp8Decoder::ReadModes(TMacroblock& mb, int mbx) {
    TBoolReader& br = FHeader;
    mb.segment = FUpdateMap ? br.Tree(SegmentTree, FSegmentProbs) : 0;
    mb.skip = FUseSkip ? br.Read(FSkipProb) : false;
    uint8_t* above = &FModesAbove[static_cast<size_t>(mbx) * 4];
    mb.yMode = br.Tree(YModeTree, YModeProbs);
    if (mb.yMode == BPred) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int a = above[x], l = FModesLeft[y];
                // Each subblock's probabilities depend on the modes above and to the left, which
                // may come from neighbouring macroblocks. Storing the mode at once makes it the
                // context for the subblock to the right (FModesLeft[y]) and the one below
                // (above[x]).
                const int mode = br.Tree(SubblockTree, &SubblockModeProbs[(a * 10 + l) * 9]);
                mb.subModes[y * 4 + x] = static_cast<uint8_t>(mode);
                above[x] = FModesLeft[y] = static_cast<uint8_t>(mode);
            }
        }
    } else {
        // Without subblock modes, the whole-block mode stands as context for each edge subblock
        // that a neighbour may read.
        std::memset(above, mb.yMode, 4);
        std::memset(FModesLeft, mb.yMode, 4);
    }
    mb.uvMode = br.Tree(UvModeTree, UvModeProbs);
}

// Reads the tokens of one block into out (dequantised, raster order). Returns the position
// after the last token that was not an end of block: `first` when the block is empty.
int TVp8Decoder::ReadCoefficients(TBoolReader& br, int type, int ctx, const int* dq, int first,
                                  int16_t* out) {
    const uint8_t* const* bands = FBandProbs[type];
    // at(n, c) returns the 11 probabilities for position n's band in context c, which is 0, 1 or
    // 2.
    auto at = [bands](int n, int c) { return bands[n] + c * 11; };
    // Trace from first = 0: p[0] set, p[1] set and p[2] clear give v = 1, stored at raster 0 times
    // dq[0]. Then p[0] clear at position 1 ends the block, and the function returns 1.
    int n = first;
    const uint8_t* p = at(n, ctx);
    while (n < 16) {
        // The end-of-block branch is only read at the start or after a non-zero token.
        if (!br.Read(p[0]))
            break;               // end of block
        // After a zero, the next position uses context 0 and goes straight to the zero/non-zero
        // branch. A zero at position 15 ends the block and returns 16.
        while (!br.Read(p[1])) { // a zero; no end of block may follow it
            if (++n == 16)
                return 16;
            p = at(n, 0);
        }
        int v;
        // p[2] to p[7] split the small values. They give 1, then 2, then 3..4, then 5..6 with one
        // extra bit read at 159, and 7..10 with two extra bits read at 165 and 145.
        if (!br.Read(p[2])) {
            v = 1;
        } else if (!br.Read(p[3])) {
            v = !br.Read(p[4]) ? 2 : 3 + br.Read(p[5]);
        } else if (!br.Read(p[6])) {
            if (!br.Read(p[7]))
                v = 5 + br.Read(159);
            else
                v = 7 + 2 * br.Read(165) + br.Read(145);
        } else {
            // p[8] and p[9 + high] choose one of the four large categories. Its extra bits come
            // from LargeCats and are added to LargeCatBase; for example, category 1 with extra
            // bits 0101 gives 19 + 5 = 24.
            const int high = br.Read(p[8]);
            const int cat = 2 * high + br.Read(p[9 + high]);
            v = 0;
            for (const uint8_t* c = LargeCats[cat]; *c; ++c)
                v = 2 * v + br.Read(*c);
            v += LargeCatBase[cat];
        }
        // The sign bit follows the magnitude. The value is dequantised with the DC step at
        // position 0 and the AC step elsewhere, then stored in raster order.
        out[Zigzag[n]] = static_cast<int16_t>(br.ApplySign(v) * dq[n > 0]);
        ++n;
        // The next position's context is 1 after a value of one and 2 after anything larger.
        p = at(n, v == 1 ? 1 : 2);
    }
    return n;
}

// Inverse Walsh-Hadamard transform of the Y2 block: a column pass into tmp, then a row pass
// rounded with (x + 3) >> 3. Each output goes to the DC slot of one of the 16 luma blocks, which
// lie 16 coefficients apart. With only in[0] = 8, every value is 8, so all 16 DCs become (8 + 3)
// >> 3 = 1.
void InverseWht(const int16_t* in, int16_t* dcOut) {
    int tmp[16];
    // in[i], in[4 + i], in[8 + i] and in[12 + i] are column i. Its sums go to the same column of
    // tmp.
    for (int i = 0; i < 4; ++i) {
        const int a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
        const int c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
        tmp[i] = a + b;
        tmp[8 + i] = a - b;
        tmp[4 + i] = d + c;
        tmp[12 + i] = d - c;
    }
    // Row i of tmp yields the DCs of luma blocks 4i to 4i + 3.
    for (int i = 0; i < 4; ++i) {
        const int* r = tmp + 4 * i;
        const int a = r[0] + r[3], b = r[1] + r[2], c = r[1] - r[2], d = r[0] - r[3];
        dcOut[(4 * i + 0) * 16] = static_cast<int16_t>((a + b + 3) >> 3);
        dcOut[(4 * i + 1) * 16] = static_cast<int16_t>((d + c + 3) >> 3);
        dcOut[(4 * i + 2) * 16] = static_cast<int16_t>((a - b + 3) >> 3);
        dcOut[(4 * i + 3) * 16] = static_cast<int16_t>((d - c + 3) >> 3);
    }
}

void TVp8Decoder::ReadResiduals(TMacroblock& mb, TBoolReader& tokens, int mbx) {
    // A local copy of the reader lives in registers through the whole macroblock.
    TBoolReader br = tokens;
    const TQuant& q = FQuant[mb.segment];
    uint32_t& above = FNzAbove[static_cast<size_t>(mbx)];
    uint32_t& left = FNzLeft;
    std::memset(mb.coeffs, 0, sizeof mb.coeffs);
    mb.nonZero = mb.dcOnly = 0;
    int first = 0, yType = 3;
    if (mb.yMode != BPred) {
        int16_t dc[16] = {};
        // The context is the number of neighbouring blocks with coded tokens, from 0 to 2.
        const int ctx = static_cast<int>(((above >> 8) & 1) + ((left >> 8) & 1));
        const int n = ReadCoefficients(br, 1, ctx, q.y2, 0, dc);
        const uint32_t flag = n > 0 ? 1u : 0u;
        above = (above & ~0x100u) | (flag << 8);
        left = (left & ~0x100u) | (flag << 8);
        // The transform writes the DCs into slot 0 of each luma block. The luma tokens therefore
        // start at position 1 with type 0, so they never overwrite those DCs. Without Y2, luma
        // uses type 3 from position 0.
        InverseWht(dc, mb.coeffs);
        first = 1;
        yType = 0;
    }
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const int b = y * 4 + x;
            const int ctx = static_cast<int>(((above >> x) & 1) + ((left >> y) & 1));
            int16_t* out = mb.coeffs + b * 16;
            const int n = ReadCoefficients(br, yType, ctx, q.y1, first, out);
            // With Y2, a luma block only counts as coded for its neighbours when it has AC tokens.
            const uint32_t flag = n > first ? 1u : 0u;
            above = (above & ~(1u << x)) | (flag << x);
            left = (left & ~(1u << y)) | (flag << y);
            // The out[0] check catches a DC that came from the Y2 transform rather than from this
            // block's tokens.
            if (n > 1 || out[0] != 0)
                mb.nonZero |= 1u << b;
            // dcOnly marks blocks with no coded AC tokens, whose only possible non-zero
            // coefficient is at raster 0.
            if (n <= 1)
                mb.dcOnly |= 1u << b;
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        const int shift = 4 + 2 * plane;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                // U blocks are 16..19 and V blocks are 20..23, each set in 2x2 raster order. shift
                // selects their context bits.
                const int b = 16 + plane * 4 + y * 2 + x;
                const int ctx =
                    static_cast<int>(((above >> (shift + x)) & 1) + ((left >> (shift + y)) & 1));
                const int n = ReadCoefficients(br, 2, ctx, q.uv, 0, mb.coeffs + b * 16);
                const uint32_t flag = n > 0 ? 1u : 0u;
                above = (above & ~(1u << (shift + x))) | (flag << (shift + x));
                left = (left & ~(1u << (shift + y))) | (flag << (shift + y));
                if (n > 0)
                    mb.nonZero |= 1u << b;
                if (n <= 1)
                    mb.dcOnly |= 1u << b;
            }
        }
    }
    // The advanced copy is written back so the next macroblock using this partition continues
    // where this one ended.
    tokens = br;
}

// Decodes every macroblock row in order. For each macroblock it reads modes from FHeader and
// residuals from the row's partition, stores its filter parameters and reconstructs it; the loop
// filter then runs once over the whole frame. It needs the constructor's header reading to have
// finished.
void TVp8Decoder::Decode() {
    // A width of 100 gives (100 + 15) / 16 = 7 macroblocks, so the luma plane is at least 112
    // pixels wide and the chroma planes are 56.
    FMbWidth = static_cast<int>((FWidth + 15) / 16);
    FMbHeight = static_cast<int>((FHeight + 15) / 16);
    FYStride = (FMbWidth * 16 + RgbRun - 1) / RgbRun * RgbRun; // whole runs for ToRgb
    FUvStride = FMbWidth * 8;
    // The planes grow a macroblock row at a time (see DecodeEntropyImage).
    FY.reserve(static_cast<size_t>(FYStride) * FMbHeight * 16);
    FU.reserve(static_cast<size_t>(FUvStride) * FMbHeight * 8);
    FV.reserve(FU.capacity());
    FFilters.assign(static_cast<size_t>(FMbWidth) * FMbHeight, TFilterParams{});
    // The first row sees BDc modes and empty blocks above it, as if an uncoded row lay there.
    FModesAbove.assign(static_cast<size_t>(FMbWidth) * 4, BDc);
    FNzAbove.assign(static_cast<size_t>(FMbWidth), 0);
    TMacroblock mb;
    for (int mby = 0; mby < FMbHeight; ++mby) {
        // With 4 partitions, rows 0, 4, 8 and so on share partition 0, each resuming where the
        // previous of them stopped.
        TBoolReader& tokens = FPartitions[static_cast<size_t>(mby) % FPartitions.size()];
        std::memset(FModesLeft, BDc, sizeof FModesLeft);
        FNzLeft = 0;
        // The reserves above cover every row, so these resizes never reallocate, and rows that are
        // already reconstructed keep their addresses.
        FY.resize(static_cast<size_t>(FYStride) * (mby + 1) * 16);
        FU.resize(static_cast<size_t>(FUvStride) * (mby + 1) * 8);
        FV.resize(FU.size());
        for (int mbx = 0; mbx < FMbWidth; ++mbx) {
            ReadModes(mb, mbx);
            // A skipped macroblock reads no tokens at all, so its partition stays where it was.
            if (!mb.skip) {
                ReadResiduals(mb, tokens, mbx);
            } else {
                std::memset(mb.coeffs, 0, sizeof mb.coeffs);
                mb.nonZero = 0;
                // Nothing coded: the neighbours see empty blocks, except that a block with
                // subblock modes has no Y2 block and leaves that context alone.
                const uint32_t keep = mb.yMode == BPred ? 0x100u : 0u;
                FNzAbove[static_cast<size_t>(mbx)] &= keep;
                FNzLeft &= keep;
            }
            // Checked after each macroblock, so a partition that ran out fails before its garbage
            // is reconstructed.
            if (tokens.Overrun())
                throw TWebpUnexpectedEnd();
            // The stored parameters come from the macroblock's segment and whether it has subblock
            // modes. Inner edges are also filtered whenever any block has a non-zero coefficient.
            TFilterParams f = FSegmentFilters[mb.segment][mb.yMode == BPred ? 1 : 0];
            f.inner = f.inner || mb.nonZero != 0;
            FFilters[static_cast<size_t>(mby) * FMbWidth + mbx] = f;
            // Reconstruct gets the modes and dequantised coefficients of this macroblock, so mb
            // can be reused for the next one.
            Reconstruct(mb, mbx, mby);
        }
        // The header partition also holds the modes, so it is checked again after each row.
        if (FHeader.Overrun())
            throw TWebpUnexpectedEnd();
    }
    // Filtering waits until every row is reconstructed, since edges between rows need both sides.
    Filter();
}

// Decodes one key frame into RGBA with width * 4 bytes per row. When alpha is given, DecodeAlpha
// receives its bytes together with the same buffer and dimensions. Errors in the stream surface as
// exceptions from the constructor or from Decode.
TImage DecodeLossy(const uint8_t* data, size_t size, const uint8_t* alpha, size_t alphaSize) {
    TVp8Decoder decoder(data, size);
    decoder.Decode();
    TImage image;
    image.width = decoder.Width();
    image.height = decoder.Height();
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    decoder.ToRgb(image.rgba.data());
    if (alpha)
        DecodeAlpha(alpha, alphaSize, image.width, image.height, image.rgba.data());
    return image;
}

} // namespace image::webp

/*
 * Names four text weights, ordered from lightest to heaviest.
 */
#pragma once

namespace ui {

enum class FontWeight {
    Normal,
    Medium,
    Semibold,
    Bold,
};

} // namespace ui

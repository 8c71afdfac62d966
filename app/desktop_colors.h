#pragma once

#include "colors.h"

#include <QPalette>

// System colours from the desktop's palette, captured before any theme is
// applied; classic defaults for indices the desktop has no colour for.
class DesktopSystemColors final : public imaging::SystemColorProvider {
public:
    explicit DesktopSystemColors(const QPalette &desktop) : palette_(desktop) {}
    imaging::Rgb systemColor(int index) const override;

private:
    QPalette palette_;
};

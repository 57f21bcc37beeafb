// The incident icon's pulse: running while incidents are unseen, full and
// still otherwise, whatever point of the breath it was at.
#include <gtest/gtest.h>

#include "application/app/components/incident_pulse_icon.h"
#include "application/i18n/ui_strings.h"

using namespace korvelan;

TEST(IncidentPulseIcon, StoppedMidPulseEndsFullAndStill) {
    IncidentPulseIcon icon(true, 24);
    ASSERT_TRUE(icon.pulsing());
    EXPECT_EQ(icon.pulse().duration(), 2 * IncidentPulseIcon::kHalfPeriodMs);

    // A quarter of the way up, then the top, then on the way down.
    icon.pulse().setCurrentTime(IncidentPulseIcon::kHalfPeriodMs / 2);
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);
    EXPECT_NEAR(icon.opacity(), 0.35 + 0.65 * 0.5, 0.01);
    EXPECT_NEAR(icon.scale(), 0.95, 0.01);
    icon.pulse().setCurrentTime(IncidentPulseIcon::kHalfPeriodMs);
    EXPECT_NEAR(icon.pulseValue(), 1.0, 0.01);
    icon.pulse().setCurrentTime(IncidentPulseIcon::kHalfPeriodMs * 3 / 2);
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);

    icon.setUnseen(false);
    EXPECT_FALSE(icon.pulsing());
    EXPECT_DOUBLE_EQ(icon.opacity(), 1.0);
    EXPECT_DOUBLE_EQ(icon.scale(), 1.0);

    // Seen again: the pulse starts over from faded.
    icon.setUnseen(true);
    EXPECT_TRUE(icon.pulsing());
    EXPECT_NEAR(icon.opacity(), 0.35, 0.01);
}

TEST(IncidentPulseIcon, NewSizeOnlyRedrawsAndLabelFollowsUnseen) {
    IncidentPulseIcon icon(true, 24);
    icon.pulse().setCurrentTime(IncidentPulseIcon::kHalfPeriodMs / 2);
    icon.setIconSize(44);
    EXPECT_EQ(icon.size(), QSize(44, 44));
    EXPECT_NEAR(icon.pulseValue(), 0.5, 0.01);  // not restarted
    EXPECT_EQ(icon.accessibleName(), QStringLiteral("Incidencias nuevas sin ver"));

    IncidentPulseIcon still(false, 26);
    EXPECT_FALSE(still.pulsing());
    EXPECT_EQ(still.accessibleName(), QStringLiteral("Incidencias"));
    UiStrings::setCurrentLanguage(QStringLiteral("en"));
    EXPECT_NE(still.accessibleName(), QStringLiteral("Incidencias"));
    UiStrings::setCurrentLanguage(QStringLiteral("es"));
}

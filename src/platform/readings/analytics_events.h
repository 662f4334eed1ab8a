// The event names that video-analytics servers (IVAR) and i-PRO cameras report, by the analysis
// that reports them. The readings of their events carry these names in their data: the server
// manager binds them by it, and the trigger manager's comparators tell them apart by it.

#pragma once

#include <string_view>

namespace velmor::readings {

inline constexpr std::string_view kIvarFaceRecognitionEvents[] = {"FR", "FR_BATCH", "FR_UNKNOWN"};

inline constexpr std::string_view kIvarPeopleCountingEvents[] = {
    "PEOPLE_COUNTING_TRIGGER", "PEOPLE_COUNTING_PERIOD",  "COUNTING_ZONE",
    "COUNTING_ZONE_CLEARED",   "COUNTING_ZONE_STATISTIC",
};

inline constexpr std::string_view kIvarIpmEvents[] = {
    "IPM_INVADE",
    "IPM_INVADE_CLEARED",
    "IPM_TRIPWIRE",
    "IPM_LINE_CROSSING",
    "IPM_LINE_CROSSING_CLEARED",
    "IPM_DIRECTION",
    "IPM_DIRECTION_CLEARED",
    "IPM_TURNAROUND",
    "IPM_TURNAROUND_CLEARED",
    "IPM_LOITERING",
    "IPM_LOITERING_CLEARED",
    "IPM_HALT",
    "IPM_HALT_CLEARED",
    "IPM_ABANDONED",
    "IPM_ABANDONED_CLEARED",
    "IPM_FIGHT",
    "IPM_FIGHT_CLEARED",
    "IPM_PEOPLE_GATHERING",
    "IPM_PEOPLE_GATHERING_CLEARED",
    "IPM_LINE_CROSSING_BACKWARD",
    "IPM_LINE_CROSSING_BACKWARD_CLEARED",
    "IPM_LINE_CROSSING_TURNAROUND",
    "IPM_LINE_CROSSING_TURNAROUND_CLEARED",
    "IPM_ABNORMAL_CROWD_BEHAVIOR",
    "IPM_ABNORMAL_CROWD_BEHAVIOR_CLEARED",
};

inline constexpr std::string_view kIvarVdcEvents[] = {
    "VDC",
    "VDC_CLEARED",
    "VDC_CROSS_LINE_FORWARD",
    "VDC_CROSS_LINE_BACKWARD",
    "VDC_CROSS_LINE_PAIR_FORWARD",
    "VDC_CROSS_LINE_PAIR_BACKWARD",
    "VDC_STATISTIC",
    "VDC_CROSS_LINE_STATISTIC",
    "VDC_CROSS_LINE_PAIR_STATISTIC",
};

inline constexpr std::string_view kIvarLicensePlateEvents[] = {"LPR"};

inline constexpr std::string_view kIproOccupancyEvents[] = {
    "OCCUPANCY INFO",          "OCCUPANCY ALARM (AREA1)", "OCCUPANCY ALARM (AREA2)",
    "OCCUPANCY ALARM (AREA3)", "OCCUPANCY ALARM (AREA4)",
};

inline constexpr std::string_view kIproMotionDetectionEvents[] = {
    "CROSS LINE INFO", "INTRUDER ALARM", "LOITERING ALARM", "DIRECTION ALARM", "CROSS LINE ALARM",
};

inline constexpr std::string_view kIproCommonEvents[] = {"COMMON INFO", "COMMON ALARM"};

}  // namespace velmor::readings

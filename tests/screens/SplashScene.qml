import Q7

// The start-up splash alone, over a gate the check drives by hand.
SplashGate {}

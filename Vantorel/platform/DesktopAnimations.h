#pragma once

// Whether the desktop asks applications to animate: GNOME's
// org.gnome.desktop.interface enable-animations (read once through gsettings, in the
// background) and KDE's AnimationDurationFactor in kdeglobals (0 turns animations off).
// Until GNOME's answer arrives, KDE's setting alone decides.
namespace DesktopAnimations {

bool reducedMotion();
// Starts reading the desktop's setting again (the first call of reducedMotion() does it too).
void refresh();

}  // namespace DesktopAnimations

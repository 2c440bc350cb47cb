// Stopping PCI DMA before the kernel takes over.
#pragma once

// Disconnects the drivers of every PCI device off bus 0 except VGA display
// controllers, then clears the bus-master bit of every PCI-to-PCI bridge.
// Failures are reported and passed over.
void clear_bridge_bus_masters();

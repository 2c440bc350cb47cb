// Stops PCI devices from doing DMA before the kernel takes over.
#pragma once

void clear_bridge_bus_masters();

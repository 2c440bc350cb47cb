// Disconnecting PCI drivers and stopping bridges from mastering the bus.
#include <algorithm>
#include <string>
#include <vector>

#include "efi/pci.h"
#include "efi/system_table.h"
#include "fake_firmware.h"

namespace {

constexpr uint16_t network = 0x0200;
constexpr uint16_t vga = 0x0300;
constexpr uint16_t other_display = 0x0380;
constexpr uint16_t bridge = 0x0604;

const std::string write_failed = "EFI stub: ERROR: Failed to disable PCI busmastering\n";
const std::string locate_failed = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";

// The default command 0x7 has bit 0x4 set, the bit that bridges are expected to lose, so a device
// that still reads 7 afterwards was left alone.
fake::pci_device device(efi_uintn bus, uint16_t class_code, uint16_t command = 0x7)
{
	fake::pci_device d;
	d.bus = bus;
	d.device = 3;
	d.class_code = class_code;
	d.command = command;
	return d;
}

// Takes the device by value and returns the changed copy. The pointer to member picks which fault
// flag to raise, so one helper serves every kind of failure.
fake::pci_device with(fake::pci_device d, bool fake::pci_device::*fault)
{
	d.*fault = true;
	return d;
}

struct pci_case {
	const char *what;
	std::vector<fake::pci_device> devices;
	std::vector<size_t> disconnected; // indices into devices, in order
	std::vector<uint16_t> commands;	  // after the call
	size_t writes;			  // of a command register, failed ones included
	// Cases that leave this out expect a run that logs nothing.
	std::string console = "";
};

// Turns handles back into positions in `all`, keeping the order of `handles`, so comparing the
// result also checks the order of the disconnects. With all = {a, b, c}, the handles {c, b} give
// {2, 1}. A handle that is not in `all` adds nothing, and one listed twice gives its index twice.
std::vector<size_t> indices_of(const std::vector<efi_handle> &handles, const std::vector<efi_handle> &all)
{
	std::vector<size_t> out;
	for (efi_handle h : handles)
		for (size_t i = 0; i < all.size(); i++)
			if (all[i] == h)
				out.push_back(i);
	return out;
}

// One fresh firmware per case: devices are never removed here.
TEST(pci, drivers_off_bus_zero_and_bridge_bus_masters)
{
	using d = fake::pci_device;
	// Clearing bus mastering removes just bit 0x4: 0x7 becomes 0x3, 0x6 becomes 0x2 and 0xfff4
	// becomes 0xfff0. A bridge at 0x3 has the bit clear already and gets no write, hence three
	// writes for four bridges. The class is matched in full, so 0x0302 is disconnected although it
	// shares its upper byte with VGA. The two jobs are independent: a bridge on bus 0 is cleared
	// but stays connected.
	const pci_case cases[] = {
		{"bus 0 stays connected", {device(0, network), device(1, network)}, {1}, {7, 7}, 0},
		{"VGA is spared, other displays are not",
		 {device(1, vga), device(1, other_display), device(2, 0x0302)},
		 {1, 2},
		 {7, 7, 7},
		 0},
		{"bridges lose bus mastering on any bus",
		 {device(0, bridge, 0x7), device(1, bridge, 0x6), device(1, bridge, 0x3), device(0, bridge, 0xfff4)},
		 {1, 2},
		 {0x3, 0x2, 0x3, 0xfff0},
		 3},
		{"a failed write is reported and the next bridge still cleared",
		 {with(device(0, bridge, 0x4), &d::write_fails), device(0, bridge, 0x4)},
		 {},
		 {0x4, 0x0},
		 2,
		 write_failed},
		{"each failed write is reported",
		 {with(device(0, bridge, 0x4), &d::write_fails), with(device(2, bridge, 0x4), &d::write_fails)},
		 {1},
		 {0x4, 0x4},
		 2,
		 write_failed + write_failed},
		{"no location, no disconnect; the bridge is still cleared",
		 {with(device(1, network), &d::location_fails), with(device(1, bridge, 0x4), &d::location_fails)},
		 {},
		 {7, 0},
		 1},
		{"unreadable class", {with(device(1, bridge, 0x4), &d::class_read_fails)}, {}, {0x4}, 0},
		{"unreadable command", {with(device(0, bridge, 0x4), &d::command_read_fails)}, {}, {0x4}, 0},
	};
	for (const pci_case &c : cases) {
		SCOPED_TRACE(c.what);
		fake::firmware fw;
		// The code under test reaches the firmware through this global, so it has to be set before
		// the call.
		system_table = fw.system_table();
		// Filled in the order of c.devices, so index i in the expectations means the same device
		// here.
		std::vector<efi_handle> handles;
		for (const fake::pci_device &dev : c.devices)
			handles.push_back(fw.add_pci_device(dev));

		clear_bridge_bus_masters();

		EXPECT_EQ(indices_of(fw.disconnected(), handles), c.disconnected);
		// The first argument is the device's handle. The two after it are the driver and the
		// child, and passing zero for both asks for all drivers to be taken off the whole device.
		for (const fake::call &call : fw.calls_to("DisconnectController"))
			EXPECT_EQ(std::vector<uint64_t>(call.args.begin() + 1, call.args.end()),
				  (std::vector<uint64_t>{0, 0}));
		std::vector<uint16_t> commands;
		for (efi_handle h : handles)
			commands.push_back(fw.pci(h).command);
		EXPECT_EQ(commands, c.commands);
		EXPECT_EQ(fw.calls_to("PciIo.Pci.Write").size(), c.writes);
		// Skips the interface pointer and checks width, offset and count: one 16-bit access at
		// 0x04, the command register. A 32-bit write there would also reach the status register
		// next to it.
		for (const fake::call &call : fw.calls_to("PciIo.Pci.Write"))
			EXPECT_EQ(std::vector<uint64_t>(call.args.begin() + 1, call.args.begin() + 4),
				  (std::vector<uint64_t>{efi_pci_io_width_uint16, 0x04, 1}));
		EXPECT_EQ(fw.console(), c.console);

		// Every disconnect comes before the first write, and each pass
		// asks once per handle for its protocol.
		std::vector<std::string> names = fw.names();
		// In a case without writes this is the end iterator. The search below then covers an empty
		// range and the check passes.
		auto first_write = std::find(names.begin(), names.end(), "PciIo.Pci.Write");
		EXPECT_EQ(std::find(first_write, names.end(), "DisconnectController"), names.end());
		EXPECT_EQ(fw.calls_to("HandleProtocol").size(), 2 * handles.size());
		// Both passes share one handle buffer, sized for exactly the handles found; two devices
		// need 2 * sizeof(efi_handle) bytes.
		auto allocations = fw.calls_to("AllocatePool");
		ASSERT_EQ(allocations.size(), 1u);
		EXPECT_EQ(allocations[0].args,
			  (std::vector<uint64_t>{efi_loader_data, handles.size() * sizeof(efi_handle)}));
		EXPECT_EQ(fw.leaks(), fake::nothing);
		EXPECT_EQ(fw.errors(), fake::nothing);
		// The firmware is destroyed at the end of this iteration, so the global must not go on
		// pointing to its table.
		system_table = nullptr;
	}
}

class pci_shutdown : public fake::firmware_test {
protected:
	// A bridge on bus 1 with bit 0x4 set gives work to both passes: it would be disconnected and
	// its command would drop to 0. Either pass running by mistake therefore shows.
	efi_handle add_bus_one_bridge()
	{
		bridge_handle = fw.add_pci_device(device(1, bridge, 0x4));
		return bridge_handle;
	}

	// True if neither pass began: even a lookup of the protocol counts as touching. Call it after
	// add_bus_one_bridge(), since it reads the command through bridge_handle.
	bool untouched()
	{
		return fw.disconnected().empty() && fw.pci(bridge_handle).command == 0x4 &&
		       fw.calls_to("HandleProtocol").empty();
	}

	efi_handle bridge_handle = nullptr;
};

TEST_F(pci_shutdown, no_pci_devices_is_no_work)
{
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.names(), std::vector<std::string>{"LocateHandle"});
	EXPECT_EQ(fw.console(), "");
}

// A size probe normally answers that the buffer is too small. Success gives no size to allocate
// for, so it is taken as an empty list even though a bridge is present.
TEST_F(pci_shutdown, size_probe_answering_success_is_no_work)
{
	add_bus_one_bridge();
	fw.fail("LocateHandle", efi_success);
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.names(), std::vector<std::string>{"LocateHandle"});
	EXPECT_TRUE(untouched());
	EXPECT_EQ(fw.console(), "");
}

TEST_F(pci_shutdown, failed_size_probe)
{
	add_bus_one_bridge();
	fw.fail("LocateHandle", efi_device_error);
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.names(), std::vector<std::string>{"LocateHandle"});
	EXPECT_TRUE(untouched());
	EXPECT_EQ(fw.console(), locate_failed);
}

// The call list ends at AllocatePool: there is no buffer, so FreePool must not be called.
TEST_F(pci_shutdown, failed_buffer_allocation)
{
	add_bus_one_bridge();
	fw.fail("AllocatePool", efi_out_of_resources);
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.names(), (std::vector<std::string>{"LocateHandle", "AllocatePool"}));
	EXPECT_TRUE(untouched());
	EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

TEST_F(pci_shutdown, failed_handle_listing_frees_the_buffer)
{
	add_bus_one_bridge();
	// The 2 selects the second LocateHandle call, so the size probe still works and the failure
	// comes once the buffer exists.
	fw.fail("LocateHandle", efi_device_error, 2);
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.names(), (std::vector<std::string>{"LocateHandle", "AllocatePool", "LocateHandle", "FreePool"}));
	EXPECT_TRUE(untouched());
	EXPECT_EQ(fw.console(), locate_failed);
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// Just the first lookup fails. The bridge misses its disconnect, but the second pass looks the
// protocol up again and still clears the command.
TEST_F(pci_shutdown, handle_without_its_protocol_in_the_first_pass)
{
	add_bus_one_bridge();
	fw.fail("HandleProtocol", efi_unsupported);
	clear_bridge_bus_masters();
	EXPECT_TRUE(fw.disconnected().empty());
	EXPECT_EQ(fw.pci(bridge_handle).command, 0);
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// The status alone is not enough to go on: without an interface pointer the device must be skipped
// before its location or configuration space is read.
TEST_F(pci_shutdown, protocol_lookup_that_gives_no_interface)
{
	add_bus_one_bridge();
	// Success without an interface, in both passes.
	fw.fail("HandleProtocol", efi_success, 1, 2);
	clear_bridge_bus_masters();
	EXPECT_TRUE(fw.disconnected().empty());
	EXPECT_EQ(fw.pci(bridge_handle).command, 0x4);
	EXPECT_TRUE(fw.calls_to("PciIo.GetLocation").empty());
	EXPECT_TRUE(fw.calls_to("PciIo.Pci.Read").empty());
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(fw.leaks(), fake::nothing);
}

// Unlike a failed command write, a failed disconnect is not logged. The next device is still
// disconnected, and the bridge that kept its driver still loses bus mastering.
TEST_F(pci_shutdown, failed_disconnect_is_passed_over)
{
	add_bus_one_bridge();
	efi_handle second = fw.add_pci_device(device(2, network));
	fw.fail("DisconnectController", efi_device_error);
	clear_bridge_bus_masters();
	EXPECT_EQ(fw.disconnected(), std::vector<efi_handle>{second});
	EXPECT_EQ(fw.pci(bridge_handle).command, 0);
	EXPECT_EQ(fw.console(), "");
}

} // namespace

-- Headless Ardour session on the dummy back end for the latency check: a take of the back
-- end's impulses, saved as "dry" before Tessarynth is on its track and then as two snapshots
-- that differ only in the Pitch module: "pitch-off" and "pitch-on". Last, Pitch goes off
-- again with the transport stopped: Ardour's latency must come back to 0. Each export then opens its snapshot afresh, so
-- Ardour reads the plug-in's latency as it activates it. Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-LATENCY")

c.session("Impulses", "latency")
local track = c.new_track("voice")
-- The take, recorded before the plug-in is on the track (as in the interop session).
c.record_take(track, 96000)
-- The take as the session places it, before the plug-in is on the track: the reference the
-- exports are measured against (where a loaded machine's recording put the region in its
-- file is the same for all three).
c.save("dry")
local plugin, pi = c.insert(track)
local pitch, mix = c.find(pi, "Pitch", "Enabled"), c.find(pi, "Pitch", "Mix")
print("Pitch switch: parameter " .. pitch .. " (" .. pi:parameter_label(pitch) .. ")")
-- The impulses are a pulse train (its period drawn anew in each session), which the
-- corrector would retune and so move later impulses on their own; at mix 0 the module is its
-- plain delay, the same latency.
c.set(plugin, mix, 0.0, "Pitch mix")
c.set(plugin, pitch, 0.0, "Pitch")
c.save("pitch-off")
c.set(plugin, pitch, 1.0, "Pitch")
c.save("pitch-on")
if not c.wait_until(20, function() return track:signal_latency() > 0 end) then
  c.fail("Ardour compensates no latency with Pitch on")
end
print("Pitch on: Ardour compensates " .. track:signal_latency() .. " frames")
-- Pitch off again, the transport stopped and the track playing its (silent) disk: once the
-- plug-in holds only silence it gives the delay back, and Ardour hears of it without
-- activating the plug-in again.
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorDisk, PBD.GroupControlDisposition.NoGroup)
c.set(plugin, pitch, 0.0, "Pitch")
if not c.wait_until(20, function() return track:signal_latency() == 0 end) then
  c.fail("Ardour still compensates " .. track:signal_latency() .. " frames 20 s after Pitch went off")
end
print("Pitch off: Ardour compensates " .. track:signal_latency() .. " frames")
print("TESSARYNTH-LATENCY SESSION OK")
close_session()
os.exit(0)

-- Headless Ardour session on the dummy back end for the latency check: a take of the back
-- end's impulses on a track with Tessarynth, saved as two snapshots that differ only in the
-- Pitch module: "pitch-off" and "pitch-on". Each export then opens its snapshot afresh, so
-- Ardour reads the plug-in's latency as it activates it. Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-LATENCY")

c.session("Impulses", "latency")
local track = c.new_track("voice")
-- The take, recorded before the plug-in is on the track (as in the interop session).
c.record_take(track, 96000)
local plugin, pi = c.insert(track)
local pitch, mix = c.find(pi, "Pitch", "Enabled"), c.find(pi, "Pitch", "Mix")
print("Pitch switch: parameter " .. pitch .. " (" .. pi:parameter_label(pitch) .. ")")
-- The impulses are a ~130 Hz pulse train, which the corrector would retune and so move
-- later impulses on their own; at mix 0 the module is its plain delay, the same latency.
c.set(plugin, mix, 0.0, "Pitch mix")
c.set(plugin, pitch, 0.0, "Pitch")
c.save("pitch-off")
c.set(plugin, pitch, 1.0, "Pitch")
c.save("pitch-on")
print("TESSARYNTH-LATENCY SESSION OK")
close_session()
os.exit(0)

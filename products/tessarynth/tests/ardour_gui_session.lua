-- The session Ardour's GUI opens in the GUI tests: Tessarynth on a track on the dummy back
-- end's silence. Inserted inactive with TESSARYNTH_INACTIVE (Ardour then never runs it, so
-- its screens hold still for a comparison with a still picture); with TESSARYNTH_TOUCH every
-- parameter's lane records Touch automation. Shared set-up: ardour_common.lua.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-GUI-SESSION")
local s = c.session("Silence", "gui")
local track = c.new_track("voice")
local plugin, pi = c.insert(track, os.getenv("TESSARYNTH_INACTIVE") == nil)
if os.getenv("TESSARYNTH_TOUCH") then
  local insert = plugin:to_insert()
  for i = 0, pi:parameter_count() - 1 do
    if pi:parameter_is_control(i) and pi:parameter_is_input(i) then
      local ac = insert:to_automatable():automation_control(Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, i), false)
      if not ac:isnil() then ac:set_automation_state(ARDOUR.AutoState.Touch) end
    end
  end
end
s:save_state("", false, false, false, false, false)
close_session()
print("SESSION SAVED")
os.exit(0)

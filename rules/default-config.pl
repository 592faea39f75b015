% Default configuration of the built-in rule base.
%
% Loaded after the built-in rules.  A rule is switched on by the presence of
% its rule_configuration fact and parameterised by the fact's values; the rule
% base itself holds no settings.  A later source's clause for a key replaces
% this file's clauses for that key only.  Times are milliseconds.
%
% The aim is a calm edit of a lecture or meeting seen by one to four cameras:
% the person who speaks is shown, no cut comes sooner than about two seconds
% after the previous one, no shot lingers far past half a minute while another
% camera has someone to show, and every camera is shown once at the start.

% ---------------------------------------------------------------------------
% System settings
% ---------------------------------------------------------------------------

% Console runs are offline; the host asserts realtime or half_realtime.
rule_configuration(s_mode, offline).

% Decisions older than two minutes are forgotten.  Must stay well above the
% longest shot the rules measure (c_anti_lazy below), since a shot's length is
% read from this history.
rule_configuration(s_garbage_collector, 120000).

% Ties between cameras are drawn from a generator seeded with this number at
% every restart, so the same input gives the same edit.
rule_configuration(s_random_seed, 1).

% A person counts as seen by a camera when the mean of the head positions over
% 0.6 s behind and ahead lies in the camera's picture.  Heads reported every
% 0.4 s always give at least one sample in that span.
rule_configuration(s_person_visible_window, 600, 600).

% A tracker that loses a head for up to 2.5 s does not hide the person: the
% heads seen before and after the gap stand in.
rule_configuration(s_person_visible_hold, 2500).

% In real time, where the heads after a gap are not known yet, a head last seen
% within 5 % of the picture's left or right edge has left it: the person is not
% held in that picture.
rule_configuration(s_person_gone_at_edge, 0.05).

% ---------------------------------------------------------------------------
% Person rules: how interesting each person is (0..1)
% ---------------------------------------------------------------------------

% Everybody is a little interesting, so that a camera that shows people is
% preferred to one that shows nobody when no one speaks.
rule_configuration(p_const, _Person, 0.05).

% The speaker: rises during the second before a turn (so the cut lands on the
% first words) and reaches 0.99 two seconds into it.
rule_configuration(p_future_past_speaking_exp, 1000, 2000).

% Short utterances ("yes", "right") inside another's turn draw no cut: speech
% counts when it is known to go on for 1.5 s; in real time, where its end is not
% known, once it has gone on for 1.3 s while another speaks too, or for two steps
% once nobody else does (a new turn, or the one who held the turn has stopped).
rule_configuration(s_min_utterance, 1500, 1300).
rule_configuration(s_utterance_alone, 80).

% Visible movement of the head (pixels per millisecond over one second behind
% and one ahead) adds a little interest to a silent person who walks about.
rule_configuration(p_future_past_head_moving, 1000, 1000, 0.08, 0.4).

% Every person's activity counts fully.
rule_configuration(s_person_mult, _Person, 1.0).

% ---------------------------------------------------------------------------
% Camera rules
% ---------------------------------------------------------------------------

% A small base score for every physical camera, so that each of them is always
% a candidate, even when it shows nobody.
rule_configuration(c_const, Camera, 0.005) :-
    camera(Camera, _, _).

% The main score: the activity of the persons a camera shows, weighted by how
% well (how central and how high in the picture, and how large: a head a quarter
% of the picture high counts fully) it shows them.
rule_configuration(c_person_activity).
rule_configuration(s_person_size_weight, 0.25, 0.5).

% The camera shown keeps a lead: another must score half as much again to take
% over, so near ties do not swap back and forth.
rule_configuration(c_keep_current, 1.5).

% In real time, the camera that shows the speaker largest (and its cut-outs)
% scores a third more, which outweighs the lead of a wide shot that shows him
% small: live, the edit lands on a wide shot more often, at a turn's start, since
% it cannot cut ahead of it.
rule_configuration(c_speaker_tightest, 1.3) :-
    test_mode([realtime]).

% No shot shorter than two seconds: other cameras are vetoed for 2 s and come
% back fully by 4 s.
rule_configuration(c_anti_quick, 2000, 4000).

% In real time, the shot of the last speaker stays for 3 s after he stops while
% nobody speaks, rather than going to the widest shot in the gap between turns.
rule_configuration(c_hold_in_silence, 3000).

% After 20 s the current shot loses weight, and by about half a minute any
% camera with someone to show takes over; it never drops to 0, so a camera that
% is the only candidate stays.
rule_configuration(c_anti_lazy, 20000, 50000).

% Introduction: until every physical camera has been shown once (or for at most
% a minute), cameras not yet shown get a bonus and shown ones are vetoed.
rule_configuration(m_undefined_intro).
rule_configuration(m_intro_presentation).
rule_configuration(m_intro_presentation, 60000).
rule_configuration(c_intro_physical).

% The last ten seconds are the finish: cut-outs are no longer used.
rule_configuration(m_presentation_finish, 10000).

% ---------------------------------------------------------------------------
% Cut-outs and the board
% ---------------------------------------------------------------------------

% Every camera gets a cut-out that follows each person whose name is one letter
% a..f: twice enlarged, the head a quarter of the way down the cut-out, the
% position averaged over a second behind and ahead.  The cut-out moves only when
% the head will have moved by more than about 7 % of the picture within a second,
% and then eases a step/period of the way toward it each step.
%   Zoom, (unused), VerticalOffset, SizeX, SizeY, PastWindow, FutureWindow,
%   Period, Threshold, XWeight
rule_configuration(s_moving_virtual_cameras, 2, 0, 0.5, 1, 1, 1000, 1000, 1000, 0.00005, 1).

% A camera that sees a presentation board gets the rectified board as camera
% 400 (4:3), which wins for about five seconds after each slide change.
rule_configuration(s_silverscreen_virtual_cameras, 1.3333).
rule_configuration(c_past_slide_exp, 6000).

% Cut-outs are never the first shot and not used during the introduction or
% the finish.  A cut-out that has been shown long makes its own camera tire as
% well, so that the edit moves on to another camera.  (Vetoing cuts to a cut-out
% from another camera, c_virtual_supress_other_parent, would also keep the board
% from being shown unless its camera happened to be on.)
rule_configuration(c_virtual_supress_first).
rule_configuration(c_intro_virtual_supress).
rule_configuration(c_finish_virtual_supress).
rule_configuration(c_virtual_parent_anti_lazy).

% ---------------------------------------------------------------------------
% Output rules
% ---------------------------------------------------------------------------

% Between a camera and its cut-outs the picture zooms smoothly in one second,
% and between two cut-outs of one camera it pans; a cut-out shown without such
% a transition is a plain zoom and crop; the board is rectified.
rule_configuration(o_virtual_cameras_zooming_moving, 1000, 1, 1).
rule_configuration(o_virtual_cameras_simple).
rule_configuration(o_perspective_cameras_simple).

% The output description of a choice, made by the output rules (clauses of the
% extension points output_rule/6 in the order of output_rule_order/1), and
% its record.

:- module(montavo_output,
	[ insert_output/4,
	  record_output/3,
	  is_cut_out_or_physical/1
	]).
:- use_module(montavo_base).

% ---------------------------------------------------------------------------
% Building and recording the output
% ---------------------------------------------------------------------------

user:output_rule_order(o_basic).
user:output_rule_order(o_summarization_fadeX).
user:output_rule_order(o_virtual_cameras_zooming_moving).
user:output_rule_order(o_virtual_cameras_simple).
user:output_rule_order(o_pip_in_third_camera).
user:output_rule_order(o_pip_background_camera).
user:output_rule_order(o_perspective_cameras_simple).
user:output_rule_order(o_logo).
user:output_rule_order(o_summarization_fade_out).
user:output_rule_order(o_summarization_fade_in).

%!	insert_output(+T, +Camera, +Scores, -Output)
%
%	The output description of Camera, from the output rules in output_rule_order/1.

insert_output(T, Camera, Scores, Output) :-
	findall(Rule, output_rule_order(Rule), Rules),
	apply_output_rules(Rules, T, Camera, Scores, [], Output).
apply_output_rules([], _, _, _, List, List).
apply_output_rules([Rule|Rules], T, Camera, Scores, List0, List) :-
	( output_rule(Rule, T, Camera, List0, Scores, List1) -> true ; List1 = List0 ),
	apply_output_rules(Rules, T, Camera, Scores, List1, List).

%!	record_output(+T, +Camera, +Output)
%
%	Records and exports a decision that differs from the current one.

record_output(T, Camera, Output) :-
	\+ ( last_output_parameters(T, C0, P0), C0 == Camera, P0 == Output ),
	retractall(history_cache(_, _)),
	asserta(output(T, Camera, Output)),
	assertz(decision(T, Camera)),
	export(output, T, Output),
	flush_output.

% ---------------------------------------------------------------------------
% Output rules
% ---------------------------------------------------------------------------

list_camera(List, Camera) :-
	memberchk(('Camera', C), List),
	!,
	Camera = C.
replace_camera([], Camera, [('Camera', Camera)]).
replace_camera([Pair|Pairs], Camera, New) :-
	( Pair = ('Camera', _) -> New = New1 ; New = [Pair|New1] ),
	replace_camera(Pairs, Camera, New1).
is_perspective_camera(Camera) :-
	perspective_virtual_camera(Camera, _, _, _, _, _, _, _, _, _),
	!.
% A virtual camera that is a cut-out (not a rectified board): parent, zoom and
% centre as fractions of the parent picture.
cut_out(Camera, Parent, Zoom, PX, PY) :-
	camera(Camera, _, _, _, _, Parent, VirtualId),
	Parent =\= Camera,
	\+ is_perspective_camera(Camera),
	virtual_camera_percent(Parent, VirtualId, Zoom, PX, PY),
	!.

%!	is_cut_out_or_physical(+Camera)
%
%	Camera is physical or a cut-out of one (not the board).

is_cut_out_or_physical(Camera) :-
	( is_physical_camera(Camera) -> true ; cut_out(Camera, _, _, _, _) ).
switch_on(Switch) :-
	Switch =\= 0.
user:output_rule(o_basic, _, Camera, _, _, [('Camera', Camera)]).

% Fading to the empty camera, the previous camera goes first in the list, so that
% it is the picture that fades (the editor reads the first pair named camera).
user:output_rule(o_summarization_fadeX, T, _, List, _, New) :-
	rule_configuration(o_summarization_fadeX, F),
	list_camera(List, D),
	pred_last_output(T, D, J, E),
	E < F,
	step(S),
	( D =:= -1 ->
		P is 100 * E / F,
		PEnd is min(100 * (E + S) / F, 100),
		append([(camera, J)|List], [(effect1, fade), (fadepercent, P), (fadecolor, '0x00ffffff'),
			(audioeffect1, audiofade), (audiofadepercentbegin, P), (audiofadepercentend, PEnd)], New)
	; J =:= -1 ->
		P is 100 * (F - E) / F,
		PEnd is max(100 * (F - E - S) / F, 0),
		append(List, [(effect1, fade), (fadepercent, P), (fadecolor, '0x00ffffff'),
			(audioeffect1, audiofade), (audiofadepercentbegin, P), (audiofadepercentend, PEnd)], New) ).
user:output_rule(o_virtual_cameras_zooming_moving, T, _, List, _, New) :-
	rule_configuration(o_virtual_cameras_zooming_moving, F, ZoomSwitch, PanSwitch),
	list_camera(List, D),
	\+ is_perspective_camera(D),
	pred_last_output(T, D, G, E),
	zooming_moving(D, G, E, F, ZoomSwitch, PanSwitch, Camera, R0, CX0, CY0),
	( is_physical_camera(D) -> Followed = G
	; E < F / 2, G =\= D, cut_out(G, Camera, _, _, _) -> Followed = G
	; Followed = D ),
	held_window(T, Followed, Camera, R0, CX0, CY0, R, CX, CY),
	replace_camera(List, Camera, List1),
	append(List1, [(effect2, zoom), (zoomratio, R), (zoomcenterx, CX), (zoomcentery, CY)], New).
user:output_rule(o_virtual_cameras_simple, _, _, List, _, New) :-
	rule_configuration(o_virtual_cameras_simple),
	list_camera(List, C),
	cut_out(C, P, Zoom, PX, PY),
	camera(C, _, _, _, _, P, V),
	replace_camera(List, P, List1),
	append(List1, [('EffectVCS1', 'ZoomVCS1'), ('ZoomVCS1Ratio', Zoom), ('ZoomVCS1CenterX', PX),
		('ZoomVCS1CenterY', PY)], List2),
	( virtual_camera_size(P, V, SX, SY) ->
		Left is (1 - SX) / 2,
		Top is (1 - SY) / 2,
		Right is 1 - (1 - SX) / 2,
		Bottom is 1 - (1 - SY) / 2,
		append(List2, [('EffectVCS2', 'CropVCS2'), ('CropVCS2Left', Left), ('CropVCS2Top', Top),
			('CropVCS2Right', Right), ('CropVCS2Bottom', Bottom)], New)
	; New = List2 ).
user:output_rule(o_pip_in_third_camera, T, Chosen, List, _, New) :-
	rule_configuration(o_pip_in_third_camera),
	Chosen >= 0,
	camera_parent_or_self(Chosen, Parent),
	Parent =\= 3,
	pred_last_output(T, Chosen, 3, _),
	camera(3, _, _, W3, _),
	findall(AX, ( person(P), future_past_person_position(T, P, 3, AX, _) ), Xs),
	Xs \== [],
	Half is W3 / 2,
	( forall(member(X, Xs), X >= Half) -> CenterX = 0.2, Mirror = 2
	; forall(member(X, Xs), X < Half) -> CenterX = 0.8, Mirror = 1 ),
	( Parent =:= Mirror -> Flip = [(effect3, hmirror)] ; Flip = [] ),
	append(Flip, [(effect4, stack), (stackcamera, 1000000), (effect5, basic), (basiccamera, 3),
		(effect6, pip), (pipcamera, 1000000), (pipcenterx, CenterX), (pipcentery, '0.2'),
		(pipratio, '0.4')], Inset),
	append(List, Inset, New).
user:output_rule(o_pip_background_camera, _, _, List, Scores, New) :-
	rule_configuration(o_pip_background_camera, Board, CX1, CY1, RX1, RY1, CX2, CY2, RX2, RY2),
	model_state(presentation),
	memberchk((Board, _), Scores),
	\+ ( member((C, _), Scores), ( C < 0 ; C =:= 3 ; C =:= 4 ) ),
	list_camera(List, Shown),
	Shown >= 0,
	board_corners(Board, Parent, Corners),
	Corners = [X1, Y1, X2, Y2, X3, Y3, X4, Y4],
	append(List, [('EffectPBC1', 'StackPBC1'), ('StackPBC1Camera', 1000000),
		('EffectPBC2', 'BasicPBC2'), ('BasicPBC2Camera', Parent),
		('EffectPBC3', 'PerspectivePBC3'), ('PerspectivePBC3X1', X1), ('PerspectivePBC3Y1', Y1),
		('PerspectivePBC3X2', X2), ('PerspectivePBC3Y2', Y2), ('PerspectivePBC3X3', X3),
		('PerspectivePBC3Y3', Y3), ('PerspectivePBC3X4', X4), ('PerspectivePBC3Y4', Y4),
		('EffectPBC4', 'StackPBC4'), ('StackPBC4Camera', 1000001),
		('EffectPBC5', 'BasicPBC5'), ('BasicPBC5Camera', 1000002),
		('EffectPBC6', 'PIPPBC6'), ('PIPPBC6Camera', 1000001), ('PIPPBC6CenterX', CX1),
		('PIPPBC6CenterY', CY1), ('PIPPBC6RatioX', RX1), ('PIPPBC6RatioY', RY1),
		('EffectPBC7', 'PIPPBC7'), ('PIPPBC7Camera', 1000000), ('PIPPBC7CenterX', CX2),
		('PIPPBC7CenterY', CY2), ('PIPPBC7RatioX', RX2), ('PIPPBC7RatioY', RY2)], New).
user:output_rule(o_perspective_cameras_simple, _, _, List, _, New) :-
	rule_configuration(o_perspective_cameras_simple),
	list_camera(List, C),
	is_perspective_camera(C),
	perspective_virtual_camera(C, _, _, _, _, _, _, _, _, AspectRatio),
	board_corners(C, P, [X1, Y1, X2, Y2, X3, Y3, X4, Y4]),
	replace_camera(List, P, List1),
	append(List1, [('EffectPCS1', 'PerspectivePCS1'), ('PerspectivePCS1X1', X1),
		('PerspectivePCS1Y1', Y1), ('PerspectivePCS1X2', X2), ('PerspectivePCS1Y2', Y2),
		('PerspectivePCS1X3', X3), ('PerspectivePCS1Y3', Y3), ('PerspectivePCS1X4', X4),
		('PerspectivePCS1Y4', Y4), ('PerspectivePCS1AspectRatio', AspectRatio)], New).
user:output_rule(o_logo, _, _, List, _, New) :-
	rule_configuration(o_logo, _, _, _, _, _),
	logo_allowed(List),
	findall(logo(C, X, Y, RX, RY), rule_configuration(o_logo, C, X, Y, RX, RY), Logos),
	logo_pairs(Logos, 1, Pairs),
	append(List, Pairs, New).
user:output_rule(o_logo1, _, _, List, _, New) :-
	rule_configuration(o_logo1, C, X, Y, RX, RY),
	logo_allowed(List),
	logo_pairs([logo(C, X, Y, RX, RY)], 1, Pairs),
	append(List, Pairs, New).
user:output_rule(o_logo2, _, _, List, _, New) :-
	rule_configuration(o_logo2, C, X, Y, RX, RY),
	logo_allowed(List),
	logo_pairs([logo(C, X, Y, RX, RY)], 2, Pairs),
	append(List, Pairs, New).
% The audio fade reads its two percentages under their plain names.
user:output_rule(o_summarization_fade_out, T, _, List, _, New) :-
	rule_configuration(o_summarization_fade_out, F),
	model_state(presentation),
	list_camera(List, -1),
	pred_last_output_parameters(T, -1, _, E, Previous),
	E < F,
	step(S),
	P is 100 * E / F,
	PEnd is min(100 * (E + S) / F, 100),
	append(Previous, [('Effect', 'Fade1'), ('Fade1Percent', P), ('Fade1Color', '0x00ffffff'),
		('AudioEffect', 'AudioFade1'), ('AudioFadePercentBegin', P), ('AudioFadePercentEnd', PEnd)],
		New).
% Applies only when the chosen camera itself is not empty: during a fade-out the
% list shows the previous shot, but the step still belongs to the empty camera.
user:output_rule(o_summarization_fade_in, T, Chosen, List, _, New) :-
	rule_configuration(o_summarization_fade_in, K),
	model_state(presentation),
	Chosen >= 0,
	list_camera(List, C),
	C >= 0,
	output(Te, -1, _),
	Te < T,
	!,
	findall(T1, ( output(T1, _, _), T1 > Te, T1 < T ), After),
	( min_list(After, First) -> J is T - First ; J = 0 ),
	J < K,
	step(S),
	P is 100 * (K - J) / K,
	PEnd is max(100 * (K - J - S) / K, 0),
	append(List, [('Effect', 'Fade1'), ('Fade1Percent', P), ('Fade1Color', '0x00ffffff'),
		('AudioEffect', 'AudioFade1'), ('AudioFadePercentBegin', P), ('AudioFadePercentEnd', PEnd)],
		New).

% The zoom of a cut between a camera and its cut-outs, or between two cut-outs of
% one camera; a rectified board takes no part.
zooming_moving(D, G, E, F, ZoomSwitch, _, Parent, R, CX, CY) :-
	E < F,
	switch_on(ZoomSwitch),
	cut_out(D, Parent, M, PX, PY),
	is_physical_camera(G),
	G =:= Parent,
	!,
	X is E / F,
	ease(X, L),
	zoom_in_values(L, M, PX, PY, R, CX, CY).
zooming_moving(D, G, E, F, ZoomSwitch, _, D, R, CX, CY) :-
	E < F,
	switch_on(ZoomSwitch),
	is_physical_camera(D),
	cut_out(G, Pg, M, PX, PY),
	Pg =:= D,
	!,
	X is 1 - E / F,
	ease(X, L),
	zoom_in_values(L, M, PX, PY, R, CX, CY).
zooming_moving(D, G, E, F, _, PanSwitch, Parent, R, CX, CY) :-
	E < F,
	switch_on(PanSwitch),
	D =\= G,
	cut_out(D, Parent, M, PX, PY),
	cut_out(G, Pg, M0, PX0, PY0),
	Pg =:= Parent,
	!,
	X is E / F,
	ease(X, L),
	R is (1 - L) * M0 + L * M,
	CX is (1 - L) * PX0 + L * PX,
	CY is (1 - L) * PY0 + L * PY.
zooming_moving(D, _, _, _, _, _, Parent, M, PX, PY) :-
	cut_out(D, Parent, M, PX, PY).
% The window of a zoom of Camera (ratio R0, centre fractions CX0, CY0) that shows
% the cut-out Followed, widened where it has to be so that it holds the head of the
% person Followed follows (on the way from one cut-out to another).
held_window(T, Followed, Camera, R0, CX0, CY0, R, CX, CY) :-
	frame_time(T, F),
	virtual_id(Followed, V),
	recent_head(F, Camera, V, BX0, BY0, BX1, BY1),
	camera(Camera, PW, PH),
	WX0 is PW * CX0 - PW / R0 / 2,
	WX1 is PW * CX0 + PW / R0 / 2,
	WY0 is PH * CY0 - PH / R0 / 2,
	WY1 is PH * CY0 + PH / R0 / 2,
	\+ ( BX0 >= WX0, BX1 =< WX1, BY0 >= WY0, BY1 =< WY1 ),
	!,
	X0 is min(WX0, BX0),
	X1 is max(WX1, BX1),
	Y0 is min(WY0, BY0),
	Y1 is max(WY1, BY1),
	R is max(1, min(PW / (X1 - X0), PH / (Y1 - Y0))),
	held_span(PW * CX0, X0, X1, PW / R / 2, PW, X),
	held_span(PH * CY0, Y0, Y1, PH / R / 2, PH, Y),
	CX is X / PW,
	CY is Y / PH.
held_window(_, _, _, R, CX, CY, R, CX, CY).
zoom_in_values(L, M, PX, PY, R, CX, CY) :-
	R is 1 + L * (M - 1),
	N is L * M / (L * (M - 1) + 1),
	CX is (1 - N) * 0.5 + N * PX,
	CY is (1 - N) * 0.5 + N * PY.
board_corners(Board, Parent, [X1, Y1, X2, Y2, X3, Y3, X4, Y4]) :-
	perspective_virtual_camera(Board, A1, B1, A2, B2, A3, B3, A4, B4, _),
	camera(Board, _, _, _, _, Parent, _),
	camera(Parent, W, H),
	X1 is A1 / W, Y1 is B1 / H,
	X2 is A2 / W, Y2 is B2 / H,
	X3 is A3 / W, Y3 is B3 / H,
	X4 is A4 / W, Y4 is B4 / H.
logo_allowed(List) :-
	model_state(presentation),
	list_camera(List, C),
	C >= 0.
logo_pairs([], _, []).
logo_pairs([logo(C, X, Y, RX, RY)|Logos], N, Pairs) :-
	atom_concat('EffectL', N, Effect),
	atom_concat('PIPL', N, Prefix),
	atom_concat(Prefix, 'Camera', NC),
	atom_concat(Prefix, 'CenterX', NX),
	atom_concat(Prefix, 'CenterY', NY),
	atom_concat(Prefix, 'RatioX', NRX),
	atom_concat(Prefix, 'RatioY', NRY),
	atom_concat(Prefix, 'Transparent', NT),
	Pairs = [(Effect, Prefix), (NC, C), (NX, X), (NY, Y), (NRX, RX), (NRY, RY), (NT, 1)|Rest],
	N1 is N + 1,
	logo_pairs(Logos, N1, Rest).
